#include "platform/bridge/shared_cycle.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tn::bridge {
namespace {

constexpr size_t kPage = 4096;

constexpr size_t audioOffset() {
    return (sizeof(CycleHeader) + kPage - 1) / kPage * kPage;
}

std::string describeErrno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

size_t sharedSize(uint32_t channels) {
    const size_t audio = size_t{channels} * kMaxFrames * sizeof(float);
    return audioOffset() + (audio + kPage - 1) / kPage * kPage;
}

float* channelSamples(void* base, uint32_t channel) {
    return reinterpret_cast<float*>(static_cast<uint8_t*>(base) + audioOffset()) +
           size_t{channel} * kMaxFrames;
}

bool futexWait(uint32_t& word, uint32_t expected, const timespec* deadline) {
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time; not private: the word is shared.
    const long r =
        ::syscall(SYS_futex, &word, FUTEX_WAIT_BITSET, expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(r == -1 && errno == ETIMEDOUT);
}

void futexWake(uint32_t& word) {
    ::syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

timespec monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec monotonicAfter(double seconds) {
    timespec t = monotonicNow();
    const auto whole = static_cast<time_t>(seconds);
    long nanos = t.tv_nsec + static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    t.tv_sec += whole + nanos / 1000000000L;
    t.tv_nsec = nanos % 1000000000L;
    return t;
}

bool reached(const timespec& deadline) {
    const timespec now = monotonicNow();
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

SharedMemory::~SharedMemory() {
    release();
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(other.fd_), data_(other.data_), size_(other.size_) {
    other.fd_ = -1;
    other.data_ = nullptr;
    other.size_ = 0;
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        data_ = other.data_;
        size_ = other.size_;
        other.fd_ = -1;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void SharedMemory::release() {
    if (data_)
        ::munmap(data_, size_);
    if (fd_ >= 0)
        ::close(fd_);
    data_ = nullptr;
    fd_ = -1;
    size_ = 0;
}

std::string SharedMemory::create(size_t size) {
    release();
    fd_ = ::memfd_create("tembra-nimo-bridge", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0)
        return describeErrno("memfd_create");
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        std::string reason = describeErrno("ftruncate");
        release();
        return reason;
    }
    if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        std::string reason = describeErrno("F_ADD_SEALS");
        release();
        return reason;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        std::string reason = describeErrno("mmap");
        release();
        return reason;
    }
    data_ = p;
    size_ = size;
    std::memset(data_, 0, size_);
    new (data_) CycleHeader();
    return {};
}

std::string SharedMemory::attach(int fd, size_t size) {
    release();
    fd_ = fd;
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        release();
        return "no shared memory";
    }
    const int seals = ::fcntl(fd_, F_GET_SEALS);
    if (static_cast<size_t>(st.st_size) < size || seals < 0 || !(seals & F_SEAL_SHRINK)) {
        release();
        return "the shared memory is not usable";
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        std::string reason = describeErrno("mmap");
        release();
        return reason;
    }
    data_ = p;
    size_ = size;
    // Touch every page now, not on the first cycle.
    volatile uint8_t* bytes = static_cast<uint8_t*>(data_);
    for (size_t i = 0; i < size_; i += kPage)
        (void)bytes[i];
    return {};
}

void writeTransport(CycleTransport& out, bool hasMusic, const MusicalContext& m, bool hasTransport,
                    const TransportStateInfo& t) {
    out.hasMusic = hasMusic ? 1 : 0;
    out.hasTransport = hasTransport ? 1 : 0;
    out.tempo = m.currentTempo;
    out.numerator = m.timeSignatureNumerator;
    out.denominator = m.timeSignatureDenominator;
    out.beatPosition = m.currentBeatPosition;
    out.sampleOffsetToNextBeat = m.sampleOffsetToNextBeat;
    out.measureDownbeat = m.currentMeasureDownbeatPosition;
    out.transportFlags = t.flags;
    out.samplePosition = t.currentSamplePosition;
    out.cycleStart = t.cycleStartBeatPosition;
    out.cycleEnd = t.cycleEndBeatPosition;
}

MusicalContext musicalContextOf(const CycleTransport& t) {
    MusicalContext m;
    m.currentTempo = t.tempo;
    m.timeSignatureNumerator = t.numerator;
    m.timeSignatureDenominator = t.denominator;
    m.currentBeatPosition = t.beatPosition;
    m.sampleOffsetToNextBeat = t.sampleOffsetToNextBeat;
    m.currentMeasureDownbeatPosition = t.measureDownbeat;
    return m;
}

TransportStateInfo transportStateOf(const CycleTransport& t) {
    TransportStateInfo s;
    s.flags = t.transportFlags;
    s.currentSamplePosition = t.samplePosition;
    s.cycleStartBeatPosition = t.cycleStart;
    s.cycleEndBeatPosition = t.cycleEnd;
    return s;
}

} // namespace tn::bridge
