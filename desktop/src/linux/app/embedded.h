#pragma once

// Files carried inside the backend, as arrays generated at build time by
// cmake/embed_bytes.cmake (the built-in page is the local content library's).

#include <cstddef>
#include <span>

namespace uvo::linux_backend::embedded {

// The application icon, PNG, one array per size.
extern unsigned char const icon_16[];
extern std::size_t const icon_16_size;
extern unsigned char const icon_24[];
extern std::size_t const icon_24_size;
extern unsigned char const icon_32[];
extern std::size_t const icon_32_size;
extern unsigned char const icon_48[];
extern std::size_t const icon_48_size;
extern unsigned char const icon_64[];
extern std::size_t const icon_64_size;
extern unsigned char const icon_128[];
extern std::size_t const icon_128_size;
extern unsigned char const icon_256[];
extern std::size_t const icon_256_size;

}  // namespace uvo::linux_backend::embedded
