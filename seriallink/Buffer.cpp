/*
 * Implements the copying, moving and growth of a byte array whose size, capacity and append count
 * must stay in step with it. Growth goes through CheckSize, which Append calls before it copies.
 */
#include "seriallink/Buffer.h"

#include <cstring>

namespace vserial {

CBuffer& CBuffer::operator=(const CBuffer& other) {
    if (this != &other)
        Assign(other);
    return *this;
}

CBuffer::CBuffer(CBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(other.size_),
      capacity_(other.capacity_),
      appendCount_(other.appendCount_) {
    // The moved-from array is null, so a capacity left behind would make a later CheckSize skip
    // the allocation.
    other.size_ = other.capacity_ = other.appendCount_ = 0;
}

CBuffer& CBuffer::operator=(CBuffer&& other) noexcept {
    if (this != &other) {
        data_ = std::move(other.data_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        appendCount_ = other.appendCount_;
        other.size_ = other.capacity_ = other.appendCount_ = 0;
    }
    return *this;
}

void CBuffer::Assign(const CBuffer& other) {
    if (this == &other)
        return;
    // The copy is complete before any member changes, so a failed allocation leaves this buffer as
    // it was.
    std::unique_ptr<unsigned char[]> copy;
    if (other.size_ > 0) {
        copy.reset(new unsigned char[other.size_]);
        std::memcpy(copy.get(), other.data_.get(), other.size_);
    }
    data_ = std::move(copy);
    size_ = capacity_ = other.size_;
    appendCount_ = other.appendCount_;
}

void CBuffer::CheckSize(uint64_t n) {
    // Shrinking keeps the array: going from 10 bytes to 4 and back allocates nothing.
    if (n > capacity_) {
        std::unique_ptr<unsigned char[]> grown(new unsigned char[n]);
        if (size_ > 0)
            std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = n;
    }
    size_ = n;
}

// The append count is left to the caller. `data` must not point into this buffer, since growing
// frees the old array before the copy.
void CBuffer::Append(const unsigned char* data, uint64_t length) {
    if (length == 0)
        return;
    const uint64_t old = size_;
    CheckSize(old + length);
    std::memcpy(data_.get() + old, data, length);
}

void CBuffer::Reset() {
    data_.reset();
    size_ = capacity_ = appendCount_ = 0;
}

}  // namespace vserial
