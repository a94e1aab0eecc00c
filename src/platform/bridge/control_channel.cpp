#include "platform/bridge/control_channel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tn::bridge {
namespace {

struct Header {
    uint32_t type;
    uint32_t size;
};

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (-1: no deadline), at least 0.
int remaining(bool limited, SteadyClock::time_point deadline) {
    if (!limited)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is readable. False on timeout.
bool waitReadable(int fd, bool limited, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remaining(limited, deadline));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return true; // the read that follows reports the error
    }
}

void closeReceived(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            ::close(fd);
        }
    }
}

// Takes the first descriptor of the message into *fd (when *fd is still -1), closes the rest.
void collectDescriptors(msghdr& msg, int& fd) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (fd < 0)
                fd = received;
            else
                ::close(received);
        }
    }
}

} // namespace

Message& Message::u32(uint32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    payload.insert(payload.end(), p, p + sizeof v);
    return *this;
}

Message& Message::f64(double v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    payload.insert(payload.end(), p, p + sizeof v);
    return *this;
}

Message& Message::text(const std::string& v) {
    u32(static_cast<uint32_t>(v.size()));
    payload.insert(payload.end(), v.begin(), v.end());
    return *this;
}

Message& Message::bytes(const Bytes& v) {
    u32(static_cast<uint32_t>(v.size()));
    payload.insert(payload.end(), v.begin(), v.end());
    return *this;
}

bool MessageReader::take(void* out, size_t n) {
    if (!ok_ || data_.size() - at_ < n) {
        ok_ = false;
        std::memset(out, 0, n);
        return false;
    }
    std::memcpy(out, data_.data() + at_, n);
    at_ += n;
    return true;
}

uint32_t MessageReader::u32() {
    uint32_t v;
    take(&v, sizeof v);
    return v;
}

double MessageReader::f64() {
    double v;
    take(&v, sizeof v);
    return v;
}

std::string MessageReader::text() {
    const uint32_t n = u32();
    if (!ok_ || data_.size() - at_ < n) {
        ok_ = false;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(data_.data() + at_), n);
    at_ += n;
    return s;
}

Bytes MessageReader::bytes() {
    const uint32_t n = u32();
    if (!ok_ || data_.size() - at_ < n) {
        ok_ = false;
        return {};
    }
    Bytes b(data_.begin() + static_cast<std::ptrdiff_t>(at_),
            data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return b;
}

ControlChannel::~ControlChannel() {
    if (fd_ >= 0)
        ::close(fd_);
}

ControlChannel::ControlChannel(ControlChannel&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

ControlChannel& ControlChannel::operator=(ControlChannel&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void ControlChannel::shutdown() {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

bool ControlChannel::send(const Message& message, int passFd) {
    if (fd_ < 0 || message.payload.size() > kMaxPayload)
        return false;
    Header header{static_cast<uint32_t>(message.type), static_cast<uint32_t>(message.payload.size())};
    iovec iov[2];
    iov[0].iov_base = &header;
    iov[0].iov_len = sizeof header;
    iov[1].iov_base = const_cast<uint8_t*>(message.payload.data());
    iov[1].iov_len = message.payload.size();
    size_t sentTotal = 0;
    const size_t total = sizeof header + message.payload.size();
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    bool fdPending = passFd >= 0;
    while (sentTotal < total) {
        // The part of the two buffers not yet sent.
        iovec part[2];
        int parts = 0;
        size_t skip = sentTotal;
        for (const iovec& v : iov) {
            if (skip >= v.iov_len) {
                skip -= v.iov_len;
                continue;
            }
            part[parts].iov_base = static_cast<uint8_t*>(v.iov_base) + skip;
            part[parts].iov_len = v.iov_len - skip;
            skip = 0;
            ++parts;
        }
        msghdr msg{};
        msg.msg_iov = part;
        msg.msg_iovlen = static_cast<size_t>(parts);
        if (fdPending) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
        }
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        fdPending = false;
        sentTotal += static_cast<size_t>(n);
    }
    return true;
}

ControlChannel::Result ControlChannel::receive(Message& out, int timeoutMs, int* receivedFd) {
    if (fd_ < 0)
        return Result::closed;
    const bool limited = timeoutMs >= 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    int fd = -1;
    auto fail = [&](Result r) {
        if (fd >= 0)
            ::close(fd);
        return r;
    };

    Header header{};
    size_t got = 0;
    while (got < sizeof header) {
        if (!waitReadable(fd_, limited, deadline))
            return fail(Result::timeout);
        iovec iov{reinterpret_cast<uint8_t*>(&header) + got, sizeof header - got};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(Result::closed);
        if (receivedFd)
            collectDescriptors(msg, fd);
        else
            closeReceived(msg);
        got += static_cast<size_t>(n);
    }
    if (header.size > kMaxPayload)
        return fail(Result::malformed);

    out.type = static_cast<MessageType>(header.type);
    out.payload.assign(header.size, 0);
    got = 0;
    while (got < header.size) {
        if (!waitReadable(fd_, limited, deadline))
            return fail(Result::timeout);
        const ssize_t n = ::recv(fd_, out.payload.data() + got, header.size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(Result::closed);
        got += static_cast<size_t>(n);
    }
    if (receivedFd)
        *receivedFd = fd;
    return Result::ok;
}

} // namespace tn::bridge
