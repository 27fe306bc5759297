// The indexes the records list relies on.
#include <wx/filefn.h>

#include "storage_fixture.h"

using storagetest::StorageTest;
using testsupport::CapturedLog;

namespace {

// The statements that would otherwise read or sort the whole table.
bool UsesIndexes(const storagetest::SqlFile& sql, const wxString& statement)
{
    bool searchedOrOrdered = false;
    for (const auto& step : sql.Rows("EXPLAIN QUERY PLAN " + statement)) {
        const wxString& detail = step.back();
        if (detail.Contains("TEMP B-TREE") || (detail.StartsWith("SCAN") && !detail.Contains("USING INDEX")))
            return false;
        searchedOrOrdered = true;
    }
    return searchedOrOrdered;
}

void ExpectIndexedStatements(const storagetest::SqlFile& sql)
{
    for (const char* statement : {
             "SELECT id FROM records WHERE name='a' AND path='/rec' AND ext='wav'",
             "SELECT * FROM records ORDER BY duration ASC, id ASC LIMIT 100 OFFSET 0",
             "SELECT * FROM records ORDER BY duration DESC, id DESC LIMIT 100 OFFSET 0",
             "SELECT * FROM records ORDER BY size ASC, id ASC LIMIT 100 OFFSET 0",
             "SELECT * FROM records ORDER BY size DESC, id DESC LIMIT 100 OFFSET 0",
         })
        EXPECT_TRUE(UsesIndexes(sql, statement)) << statement;
}

TEST_F(StorageTest, NewAndOldDatabasesGetTheIndexesOfTheRecordsList)
{
    db = std::make_unique<QMXDB>();
    ASSERT_EQ(db->Open(), 0);
    db.reset();
    {
        SCOPED_TRACE("new");
        ExpectIndexedStatements(Sql());
    }
    wxRemoveFile(DbFile());

    MakeOldDatabase(false);
    // Without them the lookup of a file reads every row.
    ASSERT_FALSE(UsesIndexes(Sql(), "SELECT id FROM records WHERE name='a' AND path='/rec' AND ext='wav'"));
    db = std::make_unique<QMXDB>();
    ASSERT_EQ(db->Open(), 0);
    db.reset();
    SCOPED_TRACE("old");
    ExpectIndexedStatements(Sql());
    EXPECT_EQ(Sql().Value("SELECT name FROM records"), "Bob");
}

TEST_F(StorageTest, AnIndexThatCannotBeMadeLeavesTheDatabaseUsable)
{
    MakeOldDatabase(false);
    // Its name is taken, so the index on sizes cannot be made.
    Sql().Exec("CREATE TABLE records_by_size(x)");
    CapturedLog log;

    ASSERT_EQ(Start(), 0);

    EXPECT_TRUE(log.Contains("SQL exception"));
    EXPECT_FALSE(UsesIndexes(Sql(), "SELECT * FROM records ORDER BY size ASC, id ASC LIMIT 1"));
    EXPECT_TRUE(UsesIndexes(Sql(), "SELECT * FROM records ORDER BY duration ASC, id ASC LIMIT 1"));
    long id = 0;
    EXPECT_EQ(db->GetRecordId(wxFileName("/rec/Bob.wav"), id), 0);
    EXPECT_EQ(id, 1);
}

}  // namespace
