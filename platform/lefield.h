// Little-endian fields for the fixed-size records of OS/2's file formats (the archive, the
// executable headers). Every field is a byte array with alignment 1 that converts from and to
// little-endian on access, so a record can be read straight from file bytes and written back
// whatever the host's byte order; each record locks its size and offsets where it is declared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace le {

template <typename T> struct Field {
    std::uint8_t bytes[sizeof(T)];

    T get() const {
        typedef typename std::make_unsigned<T>::type U;
        U value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;)
            value = static_cast<U>((value << 8) | bytes[i]);
        return static_cast<T>(value);
    }
    void set(T v) {
        typedef typename std::make_unsigned<T>::type U;
        U value = static_cast<U>(v);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
            value = static_cast<U>(value >> 8);
        }
    }
    operator T() const { return get(); }
    Field& operator=(T v) {
        set(v);
        return *this;
    }
};

typedef Field<std::uint16_t> U16;
typedef Field<std::int16_t> S16;
typedef Field<std::uint32_t> U32;
typedef Field<std::int32_t> S32;

} // namespace le
