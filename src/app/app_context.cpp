/*
 * Joins the program's identity constants with the caller's page files and their count.
 */
#include "app/app_context.h"

#include "app/identity.h"

namespace corvanth {

AppContext build_app_context(const pages::PageFile* files, std::size_t count) {
  return {kProductName, kVersion, kIdentifier, kContentSecurityPolicy, files, count};
}

}  // namespace corvanth
