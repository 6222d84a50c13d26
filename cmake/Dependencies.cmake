# The Debian packages behind these are listed in scripts/packages.txt.
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PlatformLibraries REQUIRED IMPORTED_TARGET
  blkid icu-i18n icu-uc libarchive libcrypto libcryptsetup libcurl libssl libxcrypt mount pugixml zlib)
pkg_check_modules(NetworkLibraries REQUIRED IMPORTED_TARGET avahi-core libcrypto libssl)
# Only the assistant and its host window link Qt; the daemon never loads it.
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg)
