# Packages for a roll-out with configuration management (docs/deploy.md).
#
#   Linux (linux-release preset): install() rules and a Debian package built by CPack, target `deb`
#   (build/linux-release/package/kxautostartservice_<version>_<arch>.deb).
#   Windows (release preset): an MSI built by wixl from packaging/windows/kxAutostartservice.wxs,
#   target `msi` (build/release/package/kxAutostartservice-<version>-x64.msi); target `signed`: the
#   programs and the MSI signed (build/release/signed/, docs/release.md).
#   Both packages are the same bytes at every build of a commit (cmake/source-date-epoch.sh).
#
# The layout keeps the program's own rules (configuration beside the executable, logs in
# <root>/sub/log when the executable sits below <root>/bin/) inside a layout Debian accepts:
#
#   /usr/lib/kxautostartservice/bin/lx64/kxAutostartservice      the daemon
#   /usr/lib/kxautostartservice/bin/lx64/kxcfg                   the configuration tool
#   /usr/lib/kxautostartservice/bin/lx64/kxAutostartservice.cfg  -> /etc/kxautostartservice/kxAutostartservice.cfg
#   /usr/lib/kxautostartservice/sub/log                          -> /var/log/kxautostartservice
#   /usr/bin/kxcfg                                               -> ../lib/kxautostartservice/bin/lx64/kxcfg
#   <prefix>/lib/systemd/system/kxAutostartservice.service        the unit "-install" would write, naming the
#                                                                 packaged linux.md under Documentation=
#   /usr/share/doc/kxautostartservice/                           copyright, changelog, README, the pages and
#                                                                 the alert rules side by side, a sample
#   /usr/share/man/man1/kxcfg.1.gz
#
# The configuration file is never part of the package: the administrator writes it (it holds the
# encoded login password), and the maintainer scripts start the daemon only once it exists.

# The version of the shipped programs, from their version resource (one place for it).
file(STRINGS ${CMAKE_SOURCE_DIR}/src/service/resources/version.rc KX_VERSION_LINE
     REGEX "^#define KX_VERSION_NUMBERS ")
string(REGEX MATCH "([0-9]+),([0-9]+),([0-9]+)" KX_VERSION_MATCH "${KX_VERSION_LINE}")
set(KX_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")

if(NOT WIN32)
  set(KX_LINUX_HOME lib/kxautostartservice)
  set(KX_LINUX_PROGRAM_DIR ${KX_LINUX_HOME}/bin/lx64)
  set(KX_LINUX_UNIT ${CMAKE_BINARY_DIR}/package-files/kxAutostartservice.service)
  set(KX_LINUX_LINKS ${CMAKE_BINARY_DIR}/package-files/links)
  set(KX_DOC_DIR share/doc/kxautostartservice)

  # The unit comes from the daemon's own unit text, for the path the package installs it at.
  add_executable(kx_unit_text tools/unit_text/unit_text_main.cpp)
  target_link_libraries(kx_unit_text PRIVATE kx)
  kx_warnings(kx_unit_text)
  # Its Documentation= names the page where the package puts it, not <root>/docs/.
  add_custom_command(OUTPUT ${KX_LINUX_UNIT}
                     COMMAND kx_unit_text ${CMAKE_INSTALL_PREFIX}/${KX_LINUX_PROGRAM_DIR}/${KX_PROGRAM_NAME} ${KX_LINUX_UNIT}
                             ${CMAKE_INSTALL_PREFIX}/${KX_DOC_DIR}/linux.md
                     DEPENDS kx_unit_text
                     VERBATIM)
  # The changelog as Debian keeps it: compressed, without a name or time in the gzip header.
  set(KX_PACKAGE_VERSION ${KX_VERSION})
  configure_file(packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/package-files/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package-files/changelog.gz
                     COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/package-files/changelog
                     DEPENDS ${CMAKE_BINARY_DIR}/package-files/changelog
                     VERBATIM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package-files/kxcfg.1.gz
                     COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/debian/kxcfg.1 > ${CMAKE_BINARY_DIR}/package-files/kxcfg.1.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/kxcfg.1)
  add_custom_target(kx_package_files DEPENDS ${KX_LINUX_UNIT} ${CMAKE_BINARY_DIR}/package-files/changelog.gz
                                             ${CMAKE_BINARY_DIR}/package-files/kxcfg.1.gz)

  # The links, made here and installed as links.
  file(MAKE_DIRECTORY ${KX_LINUX_LINKS}/program ${KX_LINUX_LINKS}/sub ${KX_LINUX_LINKS}/usrbin)
  file(CREATE_LINK /etc/kxautostartservice/${KX_PROGRAM_NAME}.cfg
       ${KX_LINUX_LINKS}/program/${KX_PROGRAM_NAME}.cfg SYMBOLIC)
  file(CREATE_LINK /var/log/kxautostartservice ${KX_LINUX_LINKS}/sub/log SYMBOLIC)
  file(CREATE_LINK ../lib/kxautostartservice/bin/lx64/kxcfg ${KX_LINUX_LINKS}/usrbin/kxcfg SYMBOLIC)

  # The folders that the install rules make on the way get these rights. mkdir masks them with the
  # umask, so the package step also runs under umask 022 (cmake/source-date-epoch.sh): under umask
  # 077, with this setting alone, the package's folders were 0700.
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  install(TARGETS ${KX_PROGRAM_NAME} kxcfg RUNTIME DESTINATION ${KX_LINUX_PROGRAM_DIR})
  install(FILES ${KX_LINUX_LINKS}/program/${KX_PROGRAM_NAME}.cfg DESTINATION ${KX_LINUX_PROGRAM_DIR})
  install(FILES ${KX_LINUX_LINKS}/sub/log DESTINATION ${KX_LINUX_HOME}/sub)
  install(FILES ${KX_LINUX_LINKS}/usrbin/kxcfg DESTINATION bin)
  install(FILES ${KX_LINUX_UNIT} DESTINATION lib/systemd/system)
  # The pages lie side by side in the package (the unit names linux.md there), so the README's
  # links into docs/ are made relative to that folder.
  file(READ ${CMAKE_SOURCE_DIR}/README.md KX_README)
  string(REPLACE "](docs/" "](" KX_README "${KX_README}")
  file(WRITE ${CMAKE_BINARY_DIR}/package-files/README.md "${KX_README}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
  # The sample configuration lies in examples/ beside the pages, not one folder up.
  file(READ ${CMAKE_SOURCE_DIR}/docs/configuration.md KX_CONFIGURATION_PAGE)
  string(REPLACE "](../examples/" "](examples/" KX_CONFIGURATION_PAGE "${KX_CONFIGURATION_PAGE}")
  file(WRITE ${CMAKE_BINARY_DIR}/package-files/configuration.md "${KX_CONFIGURATION_PAGE}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/configuration.md)
  install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/package-files/changelog.gz
                ${CMAKE_BINARY_DIR}/package-files/README.md docs/linux.md ${CMAKE_BINARY_DIR}/package-files/configuration.md
                docs/operations.md docs/deploy.md docs/monitoring.md docs/release.md docs/kxautostart-rules.yml
          DESTINATION ${KX_DOC_DIR})
  install(FILES examples/kxAutostartservice.cfg DESTINATION ${KX_DOC_DIR}/examples)
  install(FILES ${CMAKE_BINARY_DIR}/package-files/kxcfg.1.gz DESTINATION share/man/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kxautostartservice)
  set(CPACK_PACKAGE_VERSION ${KX_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  set(CPACK_PACKAGE_CONTACT "Nimbar <support@nimbar.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "start-up daemon of the Nimbar render farm")
  # The extended description; CPack puts the summary in front of it as the synopsis.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kxAutostartservice starts, watches and restarts the render client and the
farm server of a Nimbar render node, mounts the farm share and shuts the
farm programs down in order when it stops. kxcfg writes and checks its
configuration in /etc/kxautostartservice.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The share is mounted through mount(8)'s helpers (cifs by default, nfs): most nodes need one,
  # a node without a farm share to mount needs neither, so they are recommended, not required.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cifs-utils | nfs-common")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
      ${CMAKE_SOURCE_DIR}/packaging/debian/prerm ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)

  # CPack dates every member with SOURCE_DATE_EPOCH when it is in its own environment.
  add_custom_target(deb
                    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/source-date-epoch.sh ${CMAKE_SOURCE_DIR}
                            ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
                    DEPENDS ${KX_PROGRAM_NAME} kxcfg kx_package_files
                    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                    USES_TERMINAL VERBATIM)
endif()

if(WIN32)
  # One product code per version, derived from the upgrade code (the .wxs holds it): every build of a version is the
  # same product, so running its MSI again on a node that has it changes nothing, and
  # "msiexec /x {code}" names the same product on every node.
  set(KX_WXS ${CMAKE_SOURCE_DIR}/packaging/windows/kxAutostartservice.wxs)
  file(STRINGS ${KX_WXS} KX_WXS_PRODUCT REGEX "UpgradeCode=\"[0-9a-fA-F-]+\"")
  string(REGEX MATCH "UpgradeCode=\"([0-9a-fA-F-]+)\"" KX_WXS_MATCH "${KX_WXS_PRODUCT}")
  set(KX_MSI_UPGRADE_CODE ${CMAKE_MATCH_1})
  string(UUID KX_MSI_PRODUCT_CODE NAMESPACE ${KX_MSI_UPGRADE_CODE} NAME "kxAutostartservice ${KX_VERSION}" TYPE SHA1 UPPER)
  set(KX_MSI ${CMAKE_BINARY_DIR}/package/kxAutostartservice-${KX_VERSION}-x64.msi)
  find_program(KX_WIXL wixl)
  if(KX_WIXL)
    # Built at every build of the target (a few seconds), so the MSI always carries the date of the
    # commit being built, as a fresh build of that commit would (cmake/make-msi.sh: the same bytes
    # from the same programs).
    add_custom_target(msi
                      COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/source-date-epoch.sh ${CMAKE_SOURCE_DIR}
                              bash ${CMAKE_SOURCE_DIR}/cmake/make-msi.sh ${KX_WIXL} ${KX_WXS} ${KX_VERSION}
                              ${KX_MSI_PRODUCT_CODE} $<TARGET_FILE_DIR:${KX_PROGRAM_NAME}>
                              ${CMAKE_BINARY_DIR}/package/msi-stage ${KX_MSI}
                      COMMAND ${CMAKE_COMMAND} -E echo "product code {${KX_MSI_PRODUCT_CODE}}"
                      BYPRODUCTS ${KX_MSI}
                      DEPENDS ${KX_PROGRAM_NAME} kxcfg
                      VERBATIM)
  else()
    add_custom_target(msi COMMAND ${CMAKE_COMMAND} -E echo "wixl not found: run scripts/setup.sh" COMMAND false)
  endif()

  # The signed release (docs/release.md): both programs signed, the MSI of the signed programs, the
  # MSI signed, each with its detached signature, in ${CMAKE_BINARY_DIR}/signed:
  #   cmake --preset release -DKX_SIGN_PKCS12=/path/outside/the/checkout/codesign.p12
  #   KX_SIGN_PASSWORD=... cmake --build --preset release --target signed
  # With KX_SIGNATURES naming the folder of a release's detached signatures, the target attaches
  # them to the programs and MSI just built instead (a rebuild that checks the release).
  set(KX_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file (code-signing certificate and key) of target signed, kept outside the repository")
  set(KX_SIGN_PASSWORD_VARIABLE KX_SIGN_PASSWORD CACHE STRING "environment variable that holds the PKCS#12 password when target signed runs")
  set(KX_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server of target signed (none: no time stamp)")
  set(KX_SIGNATURES "" CACHE PATH "a release's detached signatures: target signed attaches them instead of signing")
  set(KX_SIGN_CAFILE "" CACHE FILEPATH "certificate authority that attached signatures are checked against (default: the system's)")
  set(KX_SIGN_MODE)
  if(KX_SIGNATURES)
    set(KX_SIGN_MODE attach --signatures ${KX_SIGNATURES})
    if(KX_SIGN_CAFILE)
      list(APPEND KX_SIGN_MODE --ca ${KX_SIGN_CAFILE})
    endif()
  elseif(KX_SIGN_PKCS12)
    set(KX_SIGN_MODE sign --pkcs12 ${KX_SIGN_PKCS12} --password-variable ${KX_SIGN_PASSWORD_VARIABLE})
    if(KX_SIGN_TIMESTAMP_URL)
      list(APPEND KX_SIGN_MODE --timestamp ${KX_SIGN_TIMESTAMP_URL})
    endif()
  endif()
  if(KX_SIGN_MODE)
    add_custom_target(signed
                      COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/source-date-epoch.sh ${CMAKE_SOURCE_DIR}
                              bash ${CMAKE_SOURCE_DIR}/cmake/sign.sh ${KX_SIGN_MODE} --out ${CMAKE_BINARY_DIR}/signed
                              ${KX_WIXL} ${KX_WXS} ${KX_VERSION} ${KX_MSI_PRODUCT_CODE}
                              $<TARGET_FILE_DIR:${KX_PROGRAM_NAME}>
                      DEPENDS ${KX_PROGRAM_NAME} kxcfg
                      USES_TERMINAL VERBATIM)
  else()
    add_custom_target(signed COMMAND ${CMAKE_COMMAND} -E echo "no certificate: configure with -DKX_SIGN_PKCS12=<file.p12> (docs/release.md)"
                      COMMAND false)
  endif()
endif()
