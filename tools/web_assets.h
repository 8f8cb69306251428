#pragma once
// The page chimewell-web serves, built into the program from web/ (see
// cmake/embed_web.cmake): nothing is fetched or read from disk at run time.

#include <cstddef>
#include <string>

namespace web {

struct Asset {
  const char* path;  // "/" for the page itself
  const char* type;  // its Content-Type
  const char* data;
  size_t size;
};

// The asset served at the path; nullptr for none.
const Asset* FindAsset(const std::string& path);

}  // namespace web
