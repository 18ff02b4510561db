#pragma once
// The table of resources compiled into the executable (generated at build time).

namespace platform::detail {

struct EmbeddedResource {
  const char* type;  // "XML", "TXT", "STRING", "BITMAP", "ICON"; null ends the table
  int id;
  const unsigned char* begin;
  const unsigned char* end;
};

extern const EmbeddedResource kEmbeddedResources[];

}  // namespace platform::detail
