# System libraries, found once and shared as imported targets.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)

# FFmpeg, SDL and PulseAudio are loaded when the player first calls them (src/player/deferred),
# not linked: their targets here give the headers only.
foreach(prefix FFMPEG SDL2 PULSE)
  add_library(nuvex_${prefix}_headers INTERFACE)
  target_include_directories(nuvex_${prefix}_headers SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(nuvex_${prefix}_headers INTERFACE ${${prefix}_CFLAGS_OTHER})
endforeach()

# nuvex_soname(OUT PREFIX STEM): the soname of lib<STEM> among the libraries pkg-config found for
# PREFIX, the name that the program loads it by.
function(nuvex_soname out prefix stem)
  foreach(path IN LISTS ${prefix}_LINK_LIBRARIES)
    if(path MATCHES "/lib${stem}\\.so$")
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${path} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
      if(status EQUAL 0 AND dump MATCHES "SONAME +([^ \n]+)")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "no soname for lib${stem} among: ${${prefix}_LINK_LIBRARIES}")
endfunction()
