#pragma once
// The program's identity and the content security policy of every page.
#include <string_view>

namespace corvanth {

inline constexpr std::string_view kProductName = "Corvanth";
inline constexpr std::string_view kVersion = "1.0.7";
// The maker's domain reversed, then "desktop": names the data folders and the credential entry.
inline constexpr std::string_view kIdentifier = "app.corvanth.desktop";
inline constexpr std::string_view kPackageName = "corvanth-desktop";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "img-src 'self' freeze: http://freeze.localhost; media-src 'self' blob:";

// The updater's settings that a release build carries (set at configure
// time): its manifest address and its minisign public key, the Base64 text of
// the public-key file. Development builds carry neither.
#ifndef CORVANTH_BUILD_UPDATE_MANIFEST
#define CORVANTH_BUILD_UPDATE_MANIFEST ""
#endif
#ifndef CORVANTH_BUILD_UPDATE_PUBLIC_KEY
#define CORVANTH_BUILD_UPDATE_PUBLIC_KEY ""
#endif
inline constexpr std::string_view kBuildUpdateManifest = CORVANTH_BUILD_UPDATE_MANIFEST;
inline constexpr std::string_view kBuildUpdatePublicKey = CORVANTH_BUILD_UPDATE_PUBLIC_KEY;

}  // namespace corvanth
