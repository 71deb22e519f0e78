// Loaded with LD_PRELOAD beside the show probe, to measure what Qt's shared fills cost a
// program's start-up: in a process whose program name ends in "-serialfills" (a symbolic
// link to the program), Qt's raster painter then does every fill on the GUI thread, the same
// pixels without its global thread pool. Qt shares a fill of many spans out to that pool
// unless the caller is one of the pool's own threads, and asks the pool whether it is; this
// answers yes there and passes the question on everywhere else.

#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>

namespace {

bool FillsStayOnCaller()
{
    static const bool serial = [] {
        static constexpr char Suffix[] = "-serialfills";
        const size_t length = std::strlen(program_invocation_name);
        const size_t suffix = sizeof Suffix - 1;
        return length > suffix &&
               std::strcmp(program_invocation_name + length - suffix, Suffix) == 0;
    }();
    return serial;
}

} // namespace

bool QThreadPool::contains(const QThread *thread) const
{
    if (FillsStayOnCaller())
        return true;
    using Contains = bool (*)(const QThreadPool *, const QThread *);
    static const auto qtContains =
        reinterpret_cast<Contains>(dlsym(RTLD_NEXT, "_ZNK11QThreadPool8containsEPK7QThread"));
    return qtContains(this, thread);
}
