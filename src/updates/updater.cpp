#include "updates/updater.h"

#include "endpoints/endpoints.h"
#include "support/text.h"
#include "updates/semver.h"

namespace corvanth {

namespace {

VerifyFailure signed_fault(std::string text) { return {SignatureFault::Minisign, std::move(text)}; }

// The signature's own checks that need no file: it reads, it is by our key,
// and its trusted comment is signed and names the record's version, newer
// than the running one.
std::variant<MinisignSignature, VerifyFailure> signed_comment(os::Signatures& signatures, const MinisignKey& key,
                                                              const UpdateRecord& record, std::string_view running) {
  auto read = read_signature(record.signature);
  if (auto* failure = std::get_if<VerifyFailure>(&read)) return *failure;
  MinisignSignature signature = std::get<MinisignSignature>(std::move(read));
  if (auto failure = verify_trusted_comment(signatures, key, signature)) return *failure;
  auto version = trusted_field(signature.trusted_comment, "version");
  if (!version) return signed_fault("the signed comment names no version");
  if (*version != record.version)
    return signed_fault("the signed version " + *version + " is not the manifest's " + record.version);
  auto signed_version = parse_semver(*version);
  auto running_version = parse_semver(running);
  if (!signed_version || !running_version || compare_semver(*signed_version, *running_version) <= 0)
    return signed_fault("the signed version " + *version + " is not newer than " + std::string(running));
  return signature;
}

class FileSink final : public os::HttpStreamSink {
 public:
  FileSink(os::StagedFile& file, std::uint64_t limit) : file_(file), limit_(limit) {}
  bool head(long status, const std::vector<std::pair<std::string, std::string>>&) override {
    if (status >= 200 && status <= 299) return true;
    fault_ = "the download host answered " + std::to_string(status);
    return false;
  }
  bool body(std::string_view bytes) override {
    if (file_.size() + bytes.size() > limit_) {
      fault_ = "the update is larger than " + std::to_string(limit_ / (1024 * 1024)) + " MiB";
      return false;
    }
    if (!file_.append(bytes)) {
      fault_ = "the update could not be written to the disk";
      return false;
    }
    return true;
  }
  bool stopped() override { return false; }
  const std::string& fault() const { return fault_; }

 private:
  os::StagedFile& file_;
  std::uint64_t limit_;
  std::string fault_;
};

}  // namespace

CheckOutcome read_manifest(std::string_view text, std::string_view running) {
  // Every field must be text the record can be written back in.
  if (!valid_utf8(text)) return CheckFailure{"the update manifest is not UTF-8 text"};
  strict_json::Value manifest;
  try {
    manifest = strict_json::parse(text);
  } catch (const strict_json::ReadError& error) {
    return CheckFailure{"the update manifest is not JSON: " + error.with_position()};
  }
  if (manifest.kind != strict_json::Kind::Object) return CheckFailure{"the update manifest is not an object"};
  UpdateRecord record;
  bool seen[3] = {false, false, false};
  for (const auto& member : manifest.members) {
    std::string* field = nullptr;
    int index = -1;
    if (member.key == "version") field = &record.version, index = 0;
    if (member.key == "url") field = &record.url, index = 1;
    if (member.key == "signature") field = &record.signature, index = 2;
    if (!field) continue;
    if (seen[index]) return CheckFailure{"the update manifest names " + member.key + " twice"};
    if (member.value.kind != strict_json::Kind::String)
      return CheckFailure{"the update manifest's " + member.key + " is not text"};
    *field = member.value.text;
    seen[index] = true;
  }
  for (int i = 0; i < 3; ++i)
    if (!seen[i]) return CheckFailure{std::string("the update manifest has no ") + (i == 0 ? "version" : i == 1 ? "url" : "signature")};
  auto offered = parse_semver(record.version);
  if (!offered) return CheckFailure{"the update manifest's version is not a version"};
  auto have = parse_semver(running);
  if (!have) return CheckFailure{"the running version is not a version"};
  if (compare_semver(*offered, *have) <= 0) return NoUpdate{};
  // The same rule as for a token: https, or plain http to this machine only,
  // read once; the download goes to the address as it was read.
  const auto address = token_address(record.url);
  if (!address) return CheckFailure{"the update's address is not a safe download address"};
  record.url = address->text;
  return record;
}

std::variant<Updater, std::string> Updater::make(const UpdateDesk& desk) {
  if (desk.settings.endpoints.empty()) return std::string("no update manifest address is configured");
  auto key = read_public_key(desk.settings.public_key);
  if (auto* failure = std::get_if<VerifyFailure>(&key)) return "the updater's public key: " + failure->text;
  return Updater(desk, std::get<MinisignKey>(key));
}

CheckOutcome Updater::check() const {
  os::HttpRequest request;
  request.url = desk_->settings.endpoints.front();
  request.max_body = desk_->limits.max_manifest;
  request.headers.emplace_back("Accept", "application/json");
  const os::HttpResult result = desk_->http.send(request);
  if (auto* none = std::get_if<os::HttpNoAnswer>(&result)) return CheckFailure{"no answer from the update host: " + none->reason};
  const auto& answer = std::get<os::HttpAnswer>(result);
  // An update host says "nothing for you" with No Content.
  if (answer.status == 204) return NoUpdate{};
  if (answer.status < 200 || answer.status > 299)
    return CheckFailure{"the update host answered " + std::to_string(answer.status)};
  if (answer.body_fault) return CheckFailure{"the update manifest could not be read: " + *answer.body_fault};
  return read_manifest(answer.body, desk_->version);
}

DownloadOutcome Updater::download(const UpdateRecord& record) const {
  // What can be refused without the file is refused before it is fetched.
  auto comment = signed_comment(desk_->signatures, key_, record, desk_->version);
  if (auto* failure = std::get_if<VerifyFailure>(&comment)) return DownloadFailure{failure->kind, failure->text};

  auto created = desk_->self_update.create();
  if (auto* error = std::get_if<std::string>(&created)) return DownloadFailure{SignatureFault::Plain, *error};
  std::shared_ptr<os::StagedFile> file = std::move(std::get<std::unique_ptr<os::StagedFile>>(created));

  os::HttpRequest request;
  request.url = record.url;
  os::HttpStreamLimits limits;
  limits.total = desk_->limits.total;
  limits.idle = desk_->limits.idle;
  FileSink sink(*file, desk_->limits.max_bytes);
  const os::HttpStreamEnd end = desk_->http.stream(request, limits, sink);
  if (!end.complete) {
    file->discard();
    std::string why = !sink.fault().empty() ? sink.fault() : end.fault;
    return DownloadFailure{SignatureFault::Plain, "the update could not be downloaded: " + why};
  }
  if (!file->sync()) {
    file->discard();
    return DownloadFailure{SignatureFault::Plain, "the update could not be written to the disk"};
  }
  if (auto failure = verify_update(desk_->signatures, key_, record, desk_->version, *file)) {
    file->discard();
    return DownloadFailure{failure->kind, failure->text};
  }
  return file;
}

std::optional<VerifyFailure> verify_update(os::Signatures& signatures, const MinisignKey& key,
                                           const UpdateRecord& record, std::string_view running,
                                           os::StagedFile& file) {
  auto comment = signed_comment(signatures, key, record, running);
  if (auto* failure = std::get_if<VerifyFailure>(&comment)) return *failure;
  std::uint64_t offset = 0;
  return verify_minisign(signatures, key, std::get<MinisignSignature>(comment),
                         [&file, &offset](char* buffer, std::size_t size) -> std::optional<std::size_t> {
                           auto got = file.read_at(offset, buffer, size);
                           if (got) offset += *got;
                           return got;
                         });
}

}  // namespace corvanth
