// Initialises the toolkit (console mode) before the tests run.
#include <clocale>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "app/app_log.h"

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    AppLog::PrepareForThreads();
    return RUN_ALL_TESTS();
}
