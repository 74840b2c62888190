// Working storage that is not written before it is used.
//
// A std::vector zeroes what it holds: for buffers sized by the column, that
// touches every page once per call, about the cost of a pass over the column,
// and far more on a call whose pages are new to the process (one column of
// 1e6 equal keys, k = 1e5: 28 ms to make the buffers, 3 ms to select). Every
// user writes an element before it reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace colpick {

template <class T>
class Scratch {
    static_assert(std::is_trivially_default_constructible_v<T>, "left unwritten: no constructor to run");

public:
    Scratch() = default;
    // Throws std::bad_alloc or std::length_error when it cannot be had.
    explicit Scratch(std::size_t size) : data_(new T[size]), size_(size) {}

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

}  // namespace colpick
