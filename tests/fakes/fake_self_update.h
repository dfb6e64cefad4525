/*
 * Downloads start as ".part" entries made by create(), grow through append(), and either take a
 * lasting name in keep_as() or go away in discard() or remove_leftovers(). The updater shares one
 * Folder with the File objects it hands out, so a File from open_kept() reads the bytes an earlier
 * File wrote. The folder's mutex guards the maps and also covers the writes to the install records
 * and the name counter. It is not recursive, so a method holding it must not call another one that
 * locks.
 */
#pragma once
// Updates written to memory: staged files are byte strings in one folder
// map, kept names and notes live there too, and an install records what it
// was handed. Any thread.
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/self_update.h"

namespace corvanth::os::fake {

class FakeSelfUpdate final : public SelfUpdate {
 public:
  // Held by shared_ptr, so a File stays usable even after the updater that made it is gone.
  struct Folder {
    std::mutex lock;
    std::map<std::string, std::string, std::less<>> files;  // name -> bytes
    // Lets a test push a very large download through append() without the memory for it. Reads
    // still go to files, so counted bytes cannot be read back.
    bool count_only = false;                                 // appends are counted, not held
    std::map<std::string, std::uint64_t, std::less<>> counted;
  };

  class File final : public StagedFile {
   public:
    File(std::shared_ptr<Folder> folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
    // Takes no lock, which install() relies on: it calls this while already holding the folder's
    // mutex.
    std::string path() const override { return name_; }
    bool append(std::string_view bytes) override {
      std::lock_guard lock(folder_->lock);
      if (folder_->count_only) {
        folder_->counted[name_] += bytes.size();
        return true;
      }
      folder_->files[name_] += bytes;
      return true;
    }
    std::uint64_t size() const override {
      std::lock_guard lock(folder_->lock);
      // operator[] adds a zero entry for a name that has had no append yet, so a fresh file
      // reports 0.
      if (folder_->count_only) return folder_->counted[name_];
      auto found = folder_->files.find(name_);
      return found == folder_->files.end() ? 0 : found->second.size();
    }
    bool sync() override { return true; }
    std::optional<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
      std::lock_guard lock(folder_->lock);
      auto found = folder_->files.find(name_);
      if (found == folder_->files.end()) return std::nullopt;
      // A missing file answers nullopt, while an offset at or past the end answers 0, so a caller
      // can tell a failed read from the end. With 10 bytes held, offset 8 and size 4 give 2 bytes,
      // and offset 10 gives 0.
      if (offset >= found->second.size()) return std::size_t{0};
      const std::size_t count = std::min<std::size_t>(size, found->second.size() - offset);
      found->second.copy(buffer, count, offset);
      return count;
    }
    bool keep_as(std::string_view name) override {
      std::lock_guard lock(folder_->lock);
      auto found = folder_->files.find(name_);
      if (found == folder_->files.end()) return false;
      // The bytes are moved out and the old entry erased before the new one is written, so keeping
      // a file under the name it already has does not lose it. Whatever was held under the new
      // name is replaced.
      std::string bytes = std::move(found->second);
      folder_->files.erase(found);
      // This object follows the rename: later reads, appends and discard() act on the kept entry.
      name_ = std::string(name);
      folder_->files[name_] = std::move(bytes);
      return true;
    }
    void discard() override {
      std::lock_guard lock(folder_->lock);
      folder_->files.erase(name_);
    }

   private:
    std::shared_ptr<Folder> folder_;
    std::string name_;
  };

  UpdatePlace place() override { return place_; }
  std::variant<std::unique_ptr<StagedFile>, std::string> create() override {
    if (create_fails) return std::string("no room for the update");
    std::lock_guard lock(folder->lock);
    std::string name = "download-" + std::to_string(++made_) + ".part";
    // Adds an empty entry at once, so the file shows in names() and can be read, kept or opened
    // before its first append. The first one is "download-1.part".
    folder->files[name];
    return std::unique_ptr<StagedFile>(new File(folder, name));
  }
  std::unique_ptr<StagedFile> open_kept(std::string_view name) override {
    std::lock_guard lock(folder->lock);
    if (!folder->files.count(std::string(name))) return nullptr;
    return std::unique_ptr<StagedFile>(new File(folder, std::string(name)));
  }
  bool write_note(std::string_view name, std::string_view text) override {
    if (note_throws) throw std::runtime_error("the note could not be written");
    std::lock_guard lock(folder->lock);
    folder->files[std::string(name)] = std::string(text);
    return true;
  }
  std::optional<std::string> read_note(std::string_view name, std::size_t limit) override {
    std::lock_guard lock(folder->lock);
    auto found = folder->files.find(name);
    // The limit is inclusive: a 5-byte note is returned for a limit of 5 and answers nullopt for
    // 4, never a shortened text.
    if (found == folder->files.end() || found->second.size() > limit) return std::nullopt;
    return found->second;
  }
  void remove(std::string_view name) override {
    std::lock_guard lock(folder->lock);
    folder->files.erase(std::string(name));
  }
  void remove_leftovers() override {
    std::lock_guard lock(folder->lock);
    // Goes by the ending alone, so a download renamed by keep_as() to a name without ".part"
    // survives, as do notes named that way.
    std::erase_if(folder->files, [](const auto& entry) { return entry.first.ends_with(".part"); });
  }
  // The call and the bytes are recorded even when install_error is set, so a test can check what
  // was handed over in a failed install too. The staged file stays in the folder.
  std::optional<std::string> install(StagedFile& file, std::string_view mode) override {
    std::lock_guard lock(folder->lock);
    installs.push_back(file.path() + " " + std::string(mode));
    installed_bytes = folder->files[file.path()];
    return install_error;
  }

  std::string restart() override {
    ++restarts;
    return "restarted";
  }
  int restarts = 0;

  std::vector<std::string> names() const {
    std::lock_guard lock(folder->lock);
    std::vector<std::string> out;
    for (const auto& [name, bytes] : folder->files) out.push_back(name);
    return out;
  }

  std::shared_ptr<Folder> folder = std::make_shared<Folder>();
  UpdatePlace place_ = UpdatePlace::Updatable;
  bool create_fails = false;
  bool note_throws = false;  // a fault past the download, as a writer that throws
  std::optional<std::string> install_error;
  std::vector<std::string> installs;
  std::string installed_bytes;

 private:
  int made_ = 0;
};

}  // namespace corvanth::os::fake
