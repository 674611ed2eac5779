#ifndef NODESCRIPTORS_H
#define NODESCRIPTORS_H

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// While it lives the process has no file descriptor left: the soft limit is
// lowered (filling a limit of a million would take a while) and every free
// descriptor below it is taken. Given back, and the limit restored, when it
// goes.
class NoDescriptorsLeft
{
public:
    NoDescriptorsLeft()
    {
        if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
            return;
        rlimit lowered = saved;
        lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return;
        lowered_ = true;
        for (;;) {
            const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                break;
            taken.push_back(fd);
        }
    }
    ~NoDescriptorsLeft()
    {
        for (const int fd : taken)
            ::close(fd);
        if (lowered_)
            ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft &) = delete;
    NoDescriptorsLeft &operator=(const NoDescriptorsLeft &) = delete;

    bool full() const { return lowered_ && !taken.empty() && ::fcntl(STDERR_FILENO, F_GETFD) >= 0; }
    // Frees one, for a caller that needs exactly one and then no more.
    void leaveOne()
    {
        if (taken.empty())
            return;
        ::close(taken.back());
        taken.pop_back();
    }

private:
    rlimit saved = {};
    bool lowered_ = false;
    std::vector<int> taken;
};

#endif // NODESCRIPTORS_H
