#pragma once
// CBuffer: an owned byte array with its exact size and an append count. The port reader fills
// one and hands it, as one chunk, to the receive thread.
#include <cstdint>
#include <memory>
#include <string_view>

namespace vserial {

class CBuffer {
  public:
    CBuffer() = default;
    CBuffer(const CBuffer& other) { Assign(other); }
    CBuffer& operator=(const CBuffer& other);
    CBuffer(CBuffer&& other) noexcept;
    CBuffer& operator=(CBuffer&& other) noexcept;
    ~CBuffer() = default;

    // Copies size, count and bytes into a new array (no array when the size is 0).
    void Assign(const CBuffer& other);
    // Makes the size n, growing the array to exactly n bytes when it is shorter and keeping
    // the bytes that were there.
    void CheckSize(uint64_t n);
    void Append(const unsigned char* data, uint64_t length);
    // No array, size 0, count 0.
    void Reset();

    const unsigned char* Data() const { return data_.get(); }
    uint64_t Size() const { return size_; }
    std::string_view View() const {
        return {reinterpret_cast<const char*>(data_.get()), static_cast<std::size_t>(size_)};
    }
    uint64_t AppendCount() const { return appendCount_; }
    void SetAppendCount(uint64_t n) { appendCount_ = n; }

  private:
    std::unique_ptr<unsigned char[]> data_;
    uint64_t size_ = 0;
    uint64_t capacity_ = 0;
    uint64_t appendCount_ = 0;
};

}  // namespace vserial
