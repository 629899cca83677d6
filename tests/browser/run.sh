#!/bin/sh
# run.sh NODE TEST_FILE: runs one browser test file with node --test, or
# skips it (status 77) when Debian's chromium is not installed.
if [ ! -x /usr/bin/chromium ]; then
  echo "SKIPPED: /usr/bin/chromium is missing (scripts/setup installs the chromium package)"
  exit 77
fi
exec "$1" --test "$2"
