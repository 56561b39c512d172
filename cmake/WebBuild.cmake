# Builds the web application into the build tree's dist/ whenever its sources change.
set(NUVEX_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
file(GLOB_RECURSE NUVEX_WEB_SOURCES CONFIGURE_DEPENDS
  ${NUVEX_WEB_DIR}/src/*
  ${NUVEX_WEB_DIR}/public/*)
list(APPEND NUVEX_WEB_SOURCES
  ${NUVEX_WEB_DIR}/index.html
  ${NUVEX_WEB_DIR}/vite.config.ts
  ${NUVEX_WEB_DIR}/package-lock.json)
find_program(NPM_EXECUTABLE npm REQUIRED)
add_custom_command(
  OUTPUT ${NUVEX_DIST_DIR}/index.html
  COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${NUVEX_DIST_DIR} --logLevel warn
  WORKING_DIRECTORY ${NUVEX_WEB_DIR}
  DEPENDS ${NUVEX_WEB_SOURCES}
  COMMENT "Building the web application"
  VERBATIM)
add_custom_target(nuvex_web ALL DEPENDS ${NUVEX_DIST_DIR}/index.html)
