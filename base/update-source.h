// Where a build's updates come from.  A build made with the address of its
// release folder and the publisher's key checks for releases itself
// (renovo); a build without them, as a distribution makes it, gets its
// updates from the system's package manager, and says so instead of
// checking.
#pragma once

#include <string>

// What the windows say in place of a check in a package-manager build.
inline constexpr char kPackageManagerUpdates[] =
    "This build of Halcyra gets its updates from your package manager "
    "(for example: sudo apt update && sudo apt upgrade).";

// Whether `address` names a release folder: not empty, and not on the
// reserved domain ".invalid" that the build's default address uses.
bool release_address_configured(const std::string &address);

// Whether updates come from the package manager: no release folder, or no
// publisher key to verify a release with.
bool updates_from_package_manager(const std::string &releaseAddress, const std::string &publisherKey);
