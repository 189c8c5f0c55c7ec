#!/usr/bin/env bash
# The Debian package's version and day (debian/changelog) are the build's.
set -u
changelog=$1
version=$2
release_date=$3
fail=0
package_version=$(dpkg-parsechangelog -l "$changelog" -S Version)
package_date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F)
[ "$package_version" = "$version" ] ||
  { echo "FAILED: debian/changelog says $package_version, CMakeLists.txt $version"; fail=1; }
[ "$package_date" = "$release_date" ] ||
  { echo "FAILED: debian/changelog's day is $package_date, CMakeLists.txt's $release_date"; fail=1; }
exit $fail
