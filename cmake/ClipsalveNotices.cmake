# Writes <lang>.lproj/ThirdPartyNotices.txt into the bundle: the language's own introduction
# (ThirdPartyNotices.intro.txt in its source folder), an empty line, and the licence texts of
# the resource root's ThirdPartyNotices.txt. The licence texts exist once, so no language can
# carry an outdated copy. Every language has its introduction.
#   cmake -DSOURCE=<app/resources> -DDESTINATION=<bundle resources> -DLANGUAGES=fr,en,... -P ClipsalveNotices.cmake
string(REPLACE "," ";" languages "${LANGUAGES}")
file(READ "${SOURCE}/ThirdPartyNotices.txt" body)
foreach(lang IN LISTS languages)
  set(folder "${DESTINATION}/${lang}.lproj")
  # The introduction is an input, not a resource: the folder copy must not leave it behind.
  file(REMOVE "${folder}/ThirdPartyNotices.intro.txt")
  file(READ "${SOURCE}/${lang}.lproj/ThirdPartyNotices.intro.txt" intro)
  string(REGEX REPLACE "\n+$" "" intro "${intro}")
  # Written beside, then copied only when it differs, so an unchanged file keeps its time.
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/ThirdPartyNotices.txt.new" "${intro}\n\n${body}")
  file(COPY_FILE "${folder}/ThirdPartyNotices.txt.new" "${folder}/ThirdPartyNotices.txt"
       ONLY_IF_DIFFERENT)
  file(REMOVE "${folder}/ThirdPartyNotices.txt.new")
endforeach()
