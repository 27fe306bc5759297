#include "platform/processor_times.h"

#include <fstream>
#include <sstream>
#include <string>

namespace platform {

ProcessorTimes ReadProcessorTimes(const char* statFile)
{
    std::ifstream stat(statFile);
    std::string line;
    if (!std::getline(stat, line) || line.compare(0, 4, "cpu ") != 0)
        return {};
    std::istringstream fields(line.substr(4));
    ProcessorTimes times;
    uint64_t value = 0;
    // user nice system idle iowait irq softirq steal (guest times are
    // already counted in user and nice).
    for (int index = 0; index < 8 && fields >> value; ++index) {
        times.total += value;
        if (index == 3 || index == 4)
            times.idle += value;
    }
    return times;
}

}  // namespace platform
