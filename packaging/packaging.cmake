# Install rules (GNU layout) and the Debian package. The .deb is built with
#   cmake -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_SYSCONFDIR=/etc ...; cpack -G DEB
# as a Debian package build configures it (see README, "Install").
include(GNUInstallDirs)

# The hardening Debian builds its packages with (fortify, stack protector, relro, bind-now),
# taken from dpkg-buildflags as a package build would. Off by default: the other builds keep
# their flags (and the sanitizer build must not get fortify).
option(ENVIO_DEBIAN_FLAGS "Compile and link with dpkg-buildflags' hardening flags" OFF)
if(ENVIO_DEBIAN_FLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE ENVIO_DEB_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # Read at the end of this directory, so they reach the targets defined above.
  string(APPEND CMAKE_CXX_FLAGS " ${ENVIO_DEB_CXXFLAGS} ${ENVIO_DEB_CPPFLAGS}")
  string(APPEND CMAKE_C_FLAGS " ${ENVIO_DEB_CPPFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ENVIO_DEB_LDFLAGS}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${ENVIO_DEB_LDFLAGS}")
endif()

set(ENVIO_APP_ID com.orvane.envio)
set(ENVIO_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS envio envio-cli envio-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${ENVIO_PACKAGING}/${ENVIO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ENVIO_PACKAGING}/${ENVIO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ENVIO_PACKAGING}/icons/${ENVIO_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${ENVIO_PACKAGING}/icons/${ENVIO_APP_ID}-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${ENVIO_APP_ID}.png)
endforeach()

# Where bash-completion looks for completions loaded on demand.
install(FILES ${ENVIO_PACKAGING}/envio-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME envio-cli)

# Manual pages: envio(1) and envio-demo(1) written by hand; envio-cli(1) made from the
# program's own --help and its orders' (manual_envio_cli), so that it lists exactly the
# options and orders the program takes, plus the sections of envio-cli.secciones.
# Pages and the changelog are installed compressed, as Debian wants them (gzip -n: the same
# bytes from every build).
find_program(GZIP gzip REQUIRED)
set(ENVIO_DOC_BUILD ${CMAKE_BINARY_DIR}/doc)
set(ENVIO_COMPRESSED)
function(envio_gzip input output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "${GZIP} -9n -c \"$1\" > \"$2\"" envio_gzip ${input} ${output}
    DEPENDS ${input}
    VERBATIM)
  list(APPEND ENVIO_COMPRESSED ${output})
  set(ENVIO_COMPRESSED ${ENVIO_COMPRESSED} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${ENVIO_DOC_BUILD})
add_executable(manual_envio_cli ${ENVIO_PACKAGING}/manual_envio_cli.cpp)
target_link_libraries(manual_envio_cli PRIVATE Qt6::Core)
# The page's date: SOURCE_DATE_EPOCH when set (reproducible builds), else today.
string(TIMESTAMP ENVIO_MANUAL_DATE "%Y-%m-%d" UTC)
add_custom_command(
  OUTPUT ${ENVIO_DOC_BUILD}/envio-cli.1
  COMMAND sh -c "\"$1\" \"$2\" \"$3\" \"$4\" \"$5\" > \"$6.tmp\" && mv \"$6.tmp\" \"$6\""
    manual $<TARGET_FILE:manual_envio_cli> $<TARGET_FILE:envio-cli> ${ENVIO_PACKAGING}/envio-cli.secciones
    ${PROJECT_VERSION} ${ENVIO_MANUAL_DATE} ${ENVIO_DOC_BUILD}/envio-cli.1
  DEPENDS manual_envio_cli envio-cli ${ENVIO_PACKAGING}/envio-cli.secciones
  COMMENT "envio-cli(1) from envio-cli --help"
  VERBATIM)
envio_gzip(${ENVIO_DOC_BUILD}/envio-cli.1 ${ENVIO_DOC_BUILD}/envio-cli.1.gz)
install(FILES ${ENVIO_DOC_BUILD}/envio-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(page envio envio-demo)
  envio_gzip(${ENVIO_PACKAGING}/${page}.1 ${ENVIO_DOC_BUILD}/${page}.1.gz)
  install(FILES ${ENVIO_DOC_BUILD}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
envio_gzip(${ENVIO_PACKAGING}/changelog ${ENVIO_DOC_BUILD}/changelog.gz)
install(FILES ${ENVIO_DOC_BUILD}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(envio_docs ALL DEPENDS ${ENVIO_COMPRESSED})

# Examples for the administrator, installed as documentation.
install(FILES ${ENVIO_PACKAGING}/envio-nocturno.service ${ENVIO_PACKAGING}/envio-nocturno.timer
              ${ENVIO_PACKAGING}/envio-nocturno-fallo@.service
              ${ENVIO_PACKAGING}/plan-nocturno.toml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${ENVIO_PACKAGING}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The registry file as a commented example, where the programs read it: /etc/envio with
# the prefix /usr (the package), as GNUInstallDirs places the configuration of /usr. An
# existing file is kept: it holds the administrator's installation directory.
install(CODE "
  set(destino \"${CMAKE_INSTALL_SYSCONFDIR}/envio\")
  if(NOT IS_ABSOLUTE \"\${destino}\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(destino \"/\${destino}\")
    else()
      set(destino \"\${CMAKE_INSTALL_PREFIX}/\${destino}\")
    endif()
  endif()
  if(EXISTS \"\$ENV{DESTDIR}\${destino}/registry.reg\")
    message(STATUS \"Kept: \$ENV{DESTDIR}\${destino}/registry.reg\")
  else()
    file(INSTALL \"${ENVIO_PACKAGING}/registry.reg\" DESTINATION \"\${destino}\")
  endif()
")

# The Debian package.
set(CPACK_PACKAGE_NAME envio)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(ENVIO_MAINTAINER "Equipo de Envío de información <envio@orvane.com>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ENVIO_MAINTAINER}")
# A placeholder until the project confirms its address; AppStream's <url> says the same.
set(ENVIO_HOMEPAGE "https://www.orvane.com/envio" CACHE STRING "Home page of the package")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ENVIO_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copia una columna de registros entre compañías de dos servidores Firebird")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${ENVIO_PACKAGING}/description.txt)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends computed by dpkg-shlibdeps from the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library link shows them: the embedded engine opens local
# directories (the demo, a server given as a plain directory).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server-core, fonts-liberation")
# The windows are laid out for the metrics of Arial and Times New Roman; Liberation's fonts
# have the same metrics (core/fonts.cpp picks them), without them captions are cut.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg keeps the administrator's edits of these on upgrade. The package's prefix is /usr,
# so the registry example is under /etc (see above).
if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}")
  set(ENVIO_CONFFILE "${CMAKE_INSTALL_SYSCONFDIR}/envio/registry.reg")
else()
  set(ENVIO_CONFFILE "/${CMAKE_INSTALL_SYSCONFDIR}/envio/registry.reg")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${ENVIO_CONFFILE}\n")
include(CPack)
