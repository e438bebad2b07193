# Run at every build (cmake -P): writes the version header from the project's version and,
# in a git checkout, `git describe`. configure_file leaves the header untouched when the text
# is the same, so an unchanged checkout recompiles nothing.
#   -DSOURCE_DIR= -DVERSION= -DINPUT= -DOUTPUT=
set(ENVIO_VERSION_TEXT "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
    OUTPUT_VARIABLE descripcion
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE estado)
  if(estado EQUAL 0 AND NOT descripcion STREQUAL "")
    set(ENVIO_VERSION_TEXT "${VERSION} (${descripcion})")
  endif()
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
