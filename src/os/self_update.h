#pragma once
// Where an update of the program is written, and how it is put in force.
//
// Linux: the program is one executable (its pages are embedded), so an
// update is a new executable. It is written beside the running one (same
// folder, created exclusively, private to the user), flushed to the disk,
// checked, and renamed over the running executable; the program then starts
// again through exec. A folder the user cannot write to (the system's package
// manager installed it) cannot take updates.
// Windows: an update is an installer, written to a private file in the
// user's temporary folder and started detached in the passive install mode;
// the program then ends. A program with a Store package identity takes no
// updates of its own.
//
// Threads: any; every call blocks only for local file work.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvanth::os {

// A file an update is downloaded to, checked from and installed from. The
// handle is held from creation to install, so what was checked is what runs:
// reads go through it, and the install refuses a file another writer swapped
// in by name.
class StagedFile {
 public:
  virtual ~StagedFile() = default;  // closes the handle; the file stays unless discarded
  virtual std::string path() const = 0;
  virtual bool append(std::string_view bytes) = 0;
  virtual std::uint64_t size() const = 0;
  // Flushes everything written to the disk.
  virtual bool sync() = 0;
  // Up to `size` bytes at `offset`: their count (0 at the end), or nothing on a read error.
  virtual std::optional<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) = 0;
  // Gives the file the name that a later run finds it by (same folder).
  virtual bool keep_as(std::string_view name) = 0;
  // Deletes the file; later calls do nothing.
  virtual void discard() = 0;
};

enum class UpdatePlace {
  Updatable,  // the program can put updates in force itself
  ReadOnly,   // Linux: the executable's folder is not the user's to write
  Packaged,   // Windows: a Store package identity
};

class SelfUpdate {
 public:
  virtual ~SelfUpdate() = default;
  virtual UpdatePlace place() = 0;
  // A new file for a download, created exclusively with a unique name.
  virtual std::variant<std::unique_ptr<StagedFile>, std::string> create() = 0;
  // The file an earlier run kept under `name`, opened for reading; nothing when there is none.
  virtual std::unique_ptr<StagedFile> open_kept(std::string_view name) = 0;
  // Small companion texts kept beside the update (its signature): written
  // through a temporary file and a rename; read at most `limit` bytes.
  virtual bool write_note(std::string_view name, std::string_view text) = 0;
  virtual std::optional<std::string> read_note(std::string_view name, std::size_t limit) = 0;
  virtual void remove(std::string_view name) = 0;
  // Removes downloads that a killed run left half written.
  virtual void remove_leftovers() = 0;
  // Puts a checked update in force (see the top of this file); answers why
  // it could not. On success the caller restarts the program.
  virtual std::optional<std::string> install(StagedFile& file, std::string_view install_mode) = 0;
  // Starts the program afresh in place of this process (Linux: exec of the
  // executable's path, which an install has just replaced); answers why it
  // could not. Windows: the installer starts the program again, so this
  // only answers that the caller should end.
  virtual std::string restart() = 0;
};

SelfUpdate& system_self_update();

}  // namespace corvanth::os
