# Writes <lang>.lproj/ThirdPartyNotices.txt into the bundle: the language's own introduction
# (ThirdPartyNotices.intro.txt in its source folder), an empty line, and the licence texts of
# the resource root's ThirdPartyNotices.txt. The licence texts exist once, so no language can
# carry an outdated copy. A language without an introduction gets no file of its own and the
# window falls back to the root file.
#   cmake -DSOURCE=<app/resources> -DDESTINATION=<bundle resources> -DLANGUAGES=fr,en,... -P ClipsalveNotices.cmake
string(REPLACE "," ";" languages "${LANGUAGES}")
file(READ "${SOURCE}/ThirdPartyNotices.txt" body)
foreach(lang IN LISTS languages)
  set(intro_file "${SOURCE}/${lang}.lproj/ThirdPartyNotices.intro.txt")
  set(folder "${DESTINATION}/${lang}.lproj")
  # The introduction is an input, not a resource: the folder copy must not leave it behind.
  file(REMOVE "${folder}/ThirdPartyNotices.intro.txt")
  if(NOT EXISTS "${intro_file}")
    file(REMOVE "${folder}/ThirdPartyNotices.txt")
    continue()
  endif()
  file(READ "${intro_file}" intro)
  string(REGEX REPLACE "\n+$" "" intro "${intro}")
  set(text "${intro}\n\n${body}")
  set(current "")
  if(EXISTS "${folder}/ThirdPartyNotices.txt")
    file(READ "${folder}/ThirdPartyNotices.txt" current)
  endif()
  if(NOT current STREQUAL text)
    file(MAKE_DIRECTORY "${folder}")
    file(WRITE "${folder}/ThirdPartyNotices.txt" "${text}")
  endif()
endforeach()
