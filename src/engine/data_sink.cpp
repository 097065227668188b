#include "engine/data_sink.h"

#include <algorithm>

namespace fw {

MemorySink::MemorySink(size_t limit, std::string shown) : limit_(limit)
{
    shown_ = std::move(shown);
}

bool MemorySink::write(const uint8_t* p, size_t n)
{
    const size_t keep = buf_.size() < limit_ ? std::min(n, limit_ - buf_.size()) : 0;
    buf_.insert(buf_.end(), p, p + keep);
    pos_ += n;
    return true;
}

uint8_t* MemorySink::room(size_t n)
{
    // The reader needs all n bytes to write into, even past the limit; what
    // lies past it is cut off by finish().
    const size_t at = buf_.size();
    buf_.resize(at + n);
    pos_ += n;
    return buf_.data() + at;
}

void MemorySink::unfill(size_t n)
{
    n = std::min(n, buf_.size());
    buf_.resize(buf_.size() - n);
    pos_ -= n;
}

bool MemorySink::zeros(int64_t n)
{
    if (n <= 0)
        return true;
    const size_t left = buf_.size() < limit_ ? limit_ - buf_.size() : 0;
    buf_.resize(buf_.size() + static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), left)), 0);
    pos_ += static_cast<uint64_t>(n);
    return true;
}

bool MemorySink::finish()
{
    if (buf_.size() > limit_)
        buf_.resize(limit_);
    return true;
}

} // namespace fw
