#pragma once
// Named shared memory that processes of the machine find by name.

#include <cstddef>
#include <string>

namespace platform {

class SharedMemory {
 public:
  SharedMemory() = default;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  // Makes a new block of `size` zero bytes under `name` (letters, digits, "_"
  // and "-"), readable and writable by the creating user (and root). false
  // when this object already holds a block, when a living creator holds the
  // name, or a step failed. A block whose creator ended without removing it
  // is replaced.
  bool Create(const std::string& name, size_t size);
  // Maps the existing block `name` for reading and writing (the writer side).
  bool Open(const std::string& name, size_t size);
  // Unmaps the block; the creator also removes the name.
  void Close();

  bool IsOpen() const { return data_ != nullptr; }
  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  bool Map(int fd, size_t size);

  int fd_ = -1;
  void* data_ = nullptr;
  size_t size_ = 0;
  std::string name_;  // set for the creator, which removes the name on Close
};

}  // namespace platform
