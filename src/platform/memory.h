#pragma once
// How the program asks the system for the memory of large buffers, such as a
// template held whole while it is checked, filled and copied.

#include <cstddef>

namespace quernly::platform {

// Asks the system to back the memory of [data, data + size), which nothing
// has touched yet, with large pages where it offers them. Each page that is
// touched for the first time costs a fault; a buffer of tens of MB in
// ordinary pages takes thousands of them, which cost more than copying the
// bytes (on virtual machines most of all). Only whole large pages inside the
// range are asked for, so a small buffer is left as it is; memory the system
// cannot give that way comes in ordinary pages, as without the request. The
// content and the use of the memory do not change.
void prefer_large_pages(void* data, std::size_t size) noexcept;

}  // namespace quernly::platform
