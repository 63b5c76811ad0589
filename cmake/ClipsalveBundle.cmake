# The bundle is a self-contained folder, the same in the build tree and once installed:
#   bin/                      the two programs
#   Contents/Helpers/         ffmpeg, ffprobe (links to the system's) and our untrunc
#   Contents/Resources/       profiles, language folders, notices, source archive
#   Contents/Info.json        version and build number
# The programs find it as the parent of the folder that holds the running executable.
#
# Installed, the bundle is the program's private folder <prefix>/lib/clipsalve, and
# <prefix>/bin holds links to its programs: /proc/self/exe names the real file, so a program
# started through its link still finds its bundle.
set(CLIPSALVE_INSTALL_BUNDLE "lib/clipsalve")

set(CLIPSALVE_BUNDLE_DIR "${PROJECT_BINARY_DIR}/bundle")
set(CLIPSALVE_BUNDLE_BIN "${CLIPSALVE_BUNDLE_DIR}/bin")
set(CLIPSALVE_BUNDLE_HELPERS "${CLIPSALVE_BUNDLE_DIR}/Contents/Helpers")
set(CLIPSALVE_BUNDLE_RESOURCES "${CLIPSALVE_BUNDLE_DIR}/Contents/Resources")
set(CLIPSALVE_LANGUAGES fr en de es it pt ru ja ko zh-Hans zh-Hant)

find_program(CLIPSALVE_FFMPEG ffmpeg)
find_program(CLIPSALVE_FFPROBE ffprobe)

# The donation page of the completion sheet: the payment service's host and the maker's
# merchant identifier. Without an identifier the sheet has no donation part.
set(CLIPSALVE_DONATION_HOST "www.paypal.com" CACHE STRING "Payment service host of the donation page")
set(CLIPSALVE_DONATION_BUSINESS "" CACHE STRING "Merchant identifier of the donation page")

file(MAKE_DIRECTORY "${CLIPSALVE_BUNDLE_BIN}" "${CLIPSALVE_BUNDLE_HELPERS}" "${CLIPSALVE_BUNDLE_RESOURCES}")
configure_file("${PROJECT_SOURCE_DIR}/app/resources/Info.json.in" "${CLIPSALVE_BUNDLE_DIR}/Contents/Info.json" @ONLY)

# Resources are copied at every build so an edited table shows up without reconfiguring.
add_custom_target(clipsalve_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/app/resources/Profiles" "${CLIPSALVE_BUNDLE_RESOURCES}/Profiles"
  COMMENT "Laying out the bundle in ${CLIPSALVE_BUNDLE_DIR}")
foreach(lang IN LISTS CLIPSALVE_LANGUAGES)
  add_custom_command(TARGET clipsalve_bundle POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/app/resources/${lang}.lproj" "${CLIPSALVE_BUNDLE_RESOURCES}/${lang}.lproj")
endforeach()
add_custom_command(TARGET clipsalve_bundle POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${PROJECT_SOURCE_DIR}/app/resources/ThirdPartyNotices.txt" "${CLIPSALVE_BUNDLE_RESOURCES}/ThirdPartyNotices.txt")
# Each language's notices: its introduction followed by the common licence texts above.
string(REPLACE ";" "," languages "${CLIPSALVE_LANGUAGES}")
add_custom_command(TARGET clipsalve_bundle POST_BUILD
  COMMAND ${CMAKE_COMMAND} "-DSOURCE=${PROJECT_SOURCE_DIR}/app/resources"
          "-DDESTINATION=${CLIPSALVE_BUNDLE_RESOURCES}" "-DLANGUAGES=${languages}"
          -P "${PROJECT_SOURCE_DIR}/cmake/ClipsalveNotices.cmake")
foreach(tool ffmpeg ffprobe)
  string(TOUPPER ${tool} upper)
  if(CLIPSALVE_${upper})
    add_custom_command(TARGET clipsalve_bundle POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink "${CLIPSALVE_${upper}}" "${CLIPSALVE_BUNDLE_HELPERS}/${tool}")
  endif()
endforeach()

# clipsalve_bundle_program(target): put a program in bin/ of the bundle, and a link to it in
# the prefix's bin/ once installed, so it is on the PATH.
function(clipsalve_bundle_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CLIPSALVE_BUNDLE_BIN}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CLIPSALVE_INSTALL_BUNDLE}/bin)
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK \"../${CLIPSALVE_INSTALL_BUNDLE}/bin/${target}\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${target}\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${target}\")")
endfunction()

# clipsalve_bundle_helper(target): put a helper tool in Contents/Helpers/.
function(clipsalve_bundle_helper target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CLIPSALVE_BUNDLE_HELPERS}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CLIPSALVE_INSTALL_BUNDLE}/Contents/Helpers)
endfunction()

function(clipsalve_finish_bundle)
  install(DIRECTORY "${CLIPSALVE_BUNDLE_DIR}/Contents/" DESTINATION ${CLIPSALVE_INSTALL_BUNDLE}/Contents
          USE_SOURCE_PERMISSIONS
          PATTERN "Helpers/ffmpeg" EXCLUDE PATTERN "Helpers/ffprobe" EXCLUDE)
  set(helpers "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CLIPSALVE_INSTALL_BUNDLE}/Contents/Helpers")
  foreach(tool ffmpeg ffprobe)
    string(TOUPPER ${tool} upper)
    if(CLIPSALVE_${upper})
      install(CODE "file(MAKE_DIRECTORY \"${helpers}\")
        file(CREATE_LINK \"${CLIPSALVE_${upper}}\" \"${helpers}/${tool}\" SYMBOLIC)")
    endif()
  endforeach()
endfunction()
