// Loaded with LD_PRELOAD into a program under measurement: as the program exits, writes
// "exitprobe peak <peak RSS kB>" on standard error. The same probe goes into every run
// compared, so its own cost cancels out.

#include <cstdio>
#include <cstring>

namespace {

// VmHWM: the highest resident set size the process has had.
long long PeakRssKilobytes()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) {
        return -1;
    }
    char line[256];
    long long peak = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            std::sscanf(line + 6, "%lld", &peak);
            break;
        }
    }
    std::fclose(status);
    return peak;
}

// Runs after main() has returned, once the program's own objects are gone.
__attribute__((destructor)) void ReportPeak()
{
    std::fprintf(stderr, "exitprobe peak %lld\n", PeakRssKilobytes());
}

} // namespace
