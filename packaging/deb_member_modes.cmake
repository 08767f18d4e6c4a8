# Run by cpack after it has made the .deb. cpack gives the package's ar members (debian-binary,
# control.tar.gz, data.tar.gz) the modes its scratch files got through the umask of whoever ran it;
# here they become 0644, so that the same commit gives the same package under any umask.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" size)
  set(offset 8)  # past "!<arch>\n"
  while(offset LESS size)
    # name[16] mtime[12] uid[6] gid[6] mode[8] size[10] "`\n"
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(SUBSTRING "${header}" 58 2 magic)
    string(STRIP "${member_size}" member_size)
    if(NOT magic STREQUAL "`\n" OR NOT member_size MATCHES "^[0-9]+$" OR NOT mode MATCHES "^100[0-7][0-7][0-7] *$")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${offset}")
    endif()
    math(EXPR mode_at "${offset} + 40")
    execute_process(
      COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none" sh "${deb}" ${mode_at}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${deb}: could not set the mode of the ar member at byte ${offset}")
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
