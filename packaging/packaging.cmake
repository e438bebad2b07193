# Install rules (GNU layout) and the Debian package. The .deb is built with
#   cmake -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_SYSCONFDIR=/etc ...; cpack -G DEB
# as a Debian package build configures it (see scripts/package.sh).
include(GNUInstallDirs)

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
# program's own --help (help2man), so that it lists exactly the options the program takes.
# The Spanish locale gives that page Spanish headings (scripts/install-deps.sh makes it).
# Pages and the changelog are installed compressed, as Debian wants them (gzip -n: the same
# bytes from every build).
find_program(HELP2MAN help2man)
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
if(HELP2MAN)
  add_custom_command(
    OUTPUT ${ENVIO_DOC_BUILD}/envio-cli.1
    COMMAND ${HELP2MAN} --locale=es_ES.UTF-8 --no-info --no-discard-stderr --section=1
      --include=${ENVIO_PACKAGING}/envio-cli.h2m
      --output=${ENVIO_DOC_BUILD}/envio-cli.1 $<TARGET_FILE:envio-cli>
    DEPENDS envio-cli ${ENVIO_PACKAGING}/envio-cli.h2m
    COMMENT "envio-cli(1) from envio-cli --help"
    VERBATIM)
  envio_gzip(${ENVIO_DOC_BUILD}/envio-cli.1 ${ENVIO_DOC_BUILD}/envio-cli.1.gz)
  install(FILES ${ENVIO_DOC_BUILD}/envio-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: envio-cli(1) is neither built nor installed")
endif()
foreach(page envio envio-demo)
  envio_gzip(${ENVIO_PACKAGING}/${page}.1 ${ENVIO_DOC_BUILD}/${page}.1.gz)
  install(FILES ${ENVIO_DOC_BUILD}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
envio_gzip(${ENVIO_PACKAGING}/changelog ${ENVIO_DOC_BUILD}/changelog.gz)
install(FILES ${ENVIO_DOC_BUILD}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(envio_docs ALL DEPENDS ${ENVIO_COMPRESSED})

# Examples for the administrator, installed as documentation.
install(FILES ${ENVIO_PACKAGING}/envio-nocturno.service ${ENVIO_PACKAGING}/envio-nocturno.timer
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server-core")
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
