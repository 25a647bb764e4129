#pragma once

// TFileDescriptor: the sole owner of an open file descriptor, closed when it goes out of scope.
// Close() closes it early and tells whether the close succeeded (a write error may only show
// there). A negative descriptor owns nothing.

#include <unistd.h>

class TFileDescriptor final
{
public:
    explicit TFileDescriptor(int AFd) : FFd(AFd) {}
    ~TFileDescriptor()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const { return FFd; }
    // Gives up ownership: the caller closes the descriptor.
    int Release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes the descriptor held and takes AFd in its place.
    void Reset(int AFd)
    {
        if (FFd >= 0)
            close(FFd);
        FFd = AFd;
    }
    bool Close()
    {
        const int fd = FFd;
        FFd = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int FFd;
};
