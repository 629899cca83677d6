# Makes web/client/node_modules match the committed lock file: runs `npm ci`
# when node_modules is missing or was installed from another package.json or
# package-lock.json, and does nothing otherwise, so it is cheap to run on
# every build. After an install it writes node_modules/.tw_installed, the
# hashes of the two files it installed from; build steps that use
# node_modules depend on that marker.
#
#   cmake -DTW_NPM=<npm> -DTW_CLIENT_DIR=<web/client> -P npm_ci.cmake
#
# Several build folders of one source tree share node_modules; a lock file
# keeps two of them from installing at once. `npm ci` needs the npm registry
# (or npm's cache) only when it installs.

cmake_minimum_required(VERSION 3.25)

set(modules ${TW_CLIENT_DIR}/node_modules)
set(marker ${modules}/.tw_installed)
file(SHA256 ${TW_CLIENT_DIR}/package.json package_hash)
file(SHA256 ${TW_CLIENT_DIR}/package-lock.json lock_hash)
set(wanted "package.json ${package_hash}\npackage-lock.json ${lock_hash}\n")

file(LOCK ${TW_CLIENT_DIR}/.npm_ci.lock GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result STREQUAL "0")
  message(FATAL_ERROR "npm_ci: cannot lock ${TW_CLIENT_DIR}/.npm_ci.lock: ${lock_result}")
endif()

if(EXISTS ${marker})
  file(READ ${marker} installed)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()

message(STATUS "npm ci in ${TW_CLIENT_DIR} (node_modules missing or out of date)")
# Install scripts stay off: nothing installed here needs one (esbuild finds
# its platform binary through its optional dependency).
execute_process(
  COMMAND ${TW_NPM} ci --ignore-scripts --no-audit --no-fund --prefer-offline
  WORKING_DIRECTORY ${TW_CLIENT_DIR}
  RESULT_VARIABLE npm_result)
if(NOT npm_result STREQUAL "0")
  message(FATAL_ERROR "npm ci failed (${npm_result}) in ${TW_CLIENT_DIR}: it needs the npm "
                      "registry or npm's cache; package.json and package-lock.json must agree")
endif()
file(WRITE ${marker} "${wanted}")
