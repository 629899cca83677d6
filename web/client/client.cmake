# Build of the browser client, included by web/assets/CMakeLists.txt: installs
# the pinned packages of package-lock.json (npm_ci.cmake, on every build but a
# no-op while node_modules matches the lock), type-checks the TypeScript
# sources with tsc, and bundles them with esbuild (build.mjs) into code.js and
# code.js.map in the build folder, and the pure functions into
# client_logic.mjs for the unit tests. Sets for the embedding step and the
# tests:
#   TW_CLIENT_SCRIPT, TW_CLIENT_SCRIPT_MAP   the bundle and its source map
#   TW_CLIENT_LOGIC                          the pure functions' ES module
#   TW_CLIENT_SOURCE_<name>                  the client's sources
#   TW_CLIPBOARD_LIBRARY                     node_modules' clipboard.min.js
#   TW_CLIENT_MODULES_MARKER                 changes whenever npm ci ran

set(TW_CLIENT_DIR ${PROJECT_SOURCE_DIR}/web/client)

find_program(TW_NODE NAMES node nodejs)
find_program(TW_NPM NAMES npm)
if(NOT TW_NODE OR NOT TW_NPM)
  message(FATAL_ERROR "Node.js and npm are needed to build the browser client: run scripts/setup")
endif()

set(TW_CLIENT_MODULES_MARKER ${TW_CLIENT_DIR}/node_modules/.tw_installed)
set(TW_CLIPBOARD_LIBRARY ${TW_CLIENT_DIR}/node_modules/clipboard/dist/clipboard.min.js)
add_custom_target(tw_client_npm
  COMMAND ${CMAKE_COMMAND} -DTW_NPM=${TW_NPM} -DTW_CLIENT_DIR=${TW_CLIENT_DIR}
          -P ${TW_CLIENT_DIR}/npm_ci.cmake
  BYPRODUCTS ${TW_CLIENT_MODULES_MARKER} ${TW_CLIPBOARD_LIBRARY}
  COMMENT "Checking web/client/node_modules against package-lock.json"
  VERBATIM)

set(TW_CLIENT_SOURCE_Main ${TW_CLIENT_DIR}/src/main.ts)
set(TW_CLIENT_SOURCE_PIN_Forms ${TW_CLIENT_DIR}/src/pin_forms.ts)
set(TW_CLIENT_SOURCE_PIN_Calls ${TW_CLIENT_DIR}/src/pin_calls.ts)
set(TW_CLIENT_SOURCE_Records ${TW_CLIENT_DIR}/src/records.ts)
set(TW_CLIENT_SOURCE_Pages ${TW_CLIENT_DIR}/src/pages.ts)
set(TW_CLIENT_SOURCE_Frame ${TW_CLIENT_DIR}/src/frame.ts)
set(TW_CLIENT_SOURCE_Paths ${TW_CLIENT_DIR}/src/paths.ts)
set(TW_CLIENT_SOURCE_Dates ${TW_CLIENT_DIR}/src/dates.ts)
set(TW_CLIENT_SOURCE_Ticket_Rules ${TW_CLIENT_DIR}/src/ticket_rules.ts)
set(TW_CLIENT_SOURCE_Ticket_View ${TW_CLIENT_DIR}/src/ticket_view.ts)
set(TW_CLIENT_SOURCE_Listings ${TW_CLIENT_DIR}/src/listings.ts)
set(TW_CLIENT_SOURCE_Ticket_Edit ${TW_CLIENT_DIR}/src/ticket_edit.ts)
set(TW_CLIENT_SOURCE_Guard ${TW_CLIENT_DIR}/src/guard.ts)
set(TW_CLIENT_SOURCE_Edit_Rules ${TW_CLIENT_DIR}/src/edit_rules.ts)
set(TW_CLIENT_SOURCE_Attachments ${TW_CLIENT_DIR}/src/attachments.ts)
set(TW_CLIENT_SOURCE_Front_Forms ${TW_CLIENT_DIR}/src/front_forms.ts)
set(TW_CLIENT_SOURCE_Search_Form ${TW_CLIENT_DIR}/src/search_form.ts)
set(TW_CLIENT_SOURCE_Search_Rules ${TW_CLIENT_DIR}/src/search_rules.ts)
file(GLOB_RECURSE tw_client_sources CONFIGURE_DEPENDS ${TW_CLIENT_DIR}/src/*.ts)

set(tw_client_out ${CMAKE_CURRENT_BINARY_DIR}/client)
set(TW_CLIENT_SCRIPT ${tw_client_out}/code.js)
set(TW_CLIENT_SCRIPT_MAP ${tw_client_out}/code.js.map)
# The unit tests (tests/CMakeLists.txt) read it too.
set(TW_CLIENT_LOGIC ${tw_client_out}/client_logic.mjs CACHE INTERNAL "")
# build.mjs rewrites code.js and its map only when they change; the stamp
# records that the step ran.
add_custom_command(
  OUTPUT ${tw_client_out}/bundle.stamp
  BYPRODUCTS ${TW_CLIENT_SCRIPT} ${TW_CLIENT_SCRIPT_MAP} ${TW_CLIENT_LOGIC}
  COMMAND ${TW_NODE} ${TW_CLIENT_DIR}/node_modules/typescript/bin/tsc --noEmit
          -p ${TW_CLIENT_DIR}/tsconfig.json
  COMMAND ${TW_NODE} ${TW_CLIENT_DIR}/build.mjs ${tw_client_out}
  COMMAND ${CMAKE_COMMAND} -E touch ${tw_client_out}/bundle.stamp
  DEPENDS ${tw_client_sources} ${TW_CLIENT_DIR}/tsconfig.json ${TW_CLIENT_DIR}/build.mjs
          ${TW_CLIENT_MODULES_MARKER} tw_client_npm
  WORKING_DIRECTORY ${TW_CLIENT_DIR}
  COMMENT "Type-checking and bundling the browser client (code.js)"
  VERBATIM)
add_custom_target(tw_client_bundle DEPENDS ${tw_client_out}/bundle.stamp)
