# Symbol images: SVG icons of the MIT-licensed Tabler set, fetched from the npm
# registry at configure time, plus a few drawn here. The only place that names
# them by the system-symbol names of the views is ui/Symbol.cpp.
set(QUORBEL_TABLER_VERSION "3.51.0")
set(QUORBEL_TABLER_ICONS
  filled/circle-check
  filled/circle-x
  filled/thumb-up
  filled/message-report
  filled/message
  filled/eye
  filled/alert-triangle
  filled/circle-arrow-up
  filled/brand-github
  outline/git-merge
  outline/git-pull-request
  outline/hand-stop
  outline/arrow-back-up
  outline/asterisk
  outline/code
  outline/music
  filled/sparkles
  filled/circle-dot
  filled/square-check
  outline/tools
  outline/plus
  outline/chevron-left
  outline/folder
  outline/terminal-2
  outline/terminal
  outline/circle
  outline/square
  outline/pencil
  outline/file-text
  outline/search
  outline/world
  outline/users
  outline/settings
  outline/arrow-up-right
  outline/eye-off
  outline/circle-square
  filled/layout-navbar
  outline/devices-pc
  outline/typography
  outline/keyboard
  outline/bell-ringing
  outline/capture
  outline/bolt
  outline/rosette-discount-check
  outline/bulb
  outline/user-check
  outline/power
  outline/check
  outline/circle-dashed
  outline/clock
  filled/clock
  outline/wand
  outline/clipboard-copy
  outline/volume-off
  filled/folder
  outline/copy
  outline/chevron-right
  outline/chevron-down
  filled/player-track-prev
  filled/player-track-next
  filled/player-pause
  filled/player-play
  outline/inbox
  outline/upload
  outline/trash
  outline/x
  outline/circle-dotted
  outline/minus
  outline/arrow-bar-to-down
  outline/message
  outline/sparkle
  outline/zoom-code
  outline/send
  outline/rotate-clockwise
)
set(QUORBEL_DRAWN_ICONS
  xmark-octagon
  circle-minus-filled
  # The tick of a checked box in the windows (a style sheet names it by path).
  checkbox-mark
)

set(_symbols_dir ${CMAKE_BINARY_DIR}/symbols)
set(_deps_dir ${CMAKE_BINARY_DIR}/_deps/tabler)
set(_missing FALSE)
foreach(icon IN LISTS QUORBEL_TABLER_ICONS)
  string(REPLACE "/" "-" flat ${icon})
  if(NOT EXISTS ${_symbols_dir}/${flat}.svg)
    set(_missing TRUE)
  endif()
endforeach()

if(_missing)
  find_program(NPM_EXECUTABLE npm)
  set(_tgz ${_deps_dir}/tabler-icons-${QUORBEL_TABLER_VERSION}.tgz)
  file(MAKE_DIRECTORY ${_deps_dir})
  if(NOT EXISTS ${_tgz} AND NPM_EXECUTABLE)
    message(STATUS "Fetching @tabler/icons ${QUORBEL_TABLER_VERSION} with npm")
    execute_process(
      COMMAND ${NPM_EXECUTABLE} pack @tabler/icons@${QUORBEL_TABLER_VERSION}
              --pack-destination ${_deps_dir} --cache ${_deps_dir}/npm-cache --silent
      WORKING_DIRECTORY ${_deps_dir}
      RESULT_VARIABLE _npm_result OUTPUT_QUIET ERROR_VARIABLE _npm_error)
    if(NOT _npm_result EQUAL 0)
      message(WARNING "npm could not fetch @tabler/icons: ${_npm_error}")
    endif()
  endif()
  if(EXISTS ${_tgz})
    set(_members package/LICENSE)
    foreach(icon IN LISTS QUORBEL_TABLER_ICONS)
      list(APPEND _members package/icons/${icon}.svg)
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${_tgz} -- ${_members}
                    WORKING_DIRECTORY ${_deps_dir} RESULT_VARIABLE _tar_result)
    file(MAKE_DIRECTORY ${_symbols_dir})
    foreach(icon IN LISTS QUORBEL_TABLER_ICONS)
      string(REPLACE "/" "-" flat ${icon})
      if(EXISTS ${_deps_dir}/package/icons/${icon}.svg)
        file(COPY_FILE ${_deps_dir}/package/icons/${icon}.svg ${_symbols_dir}/${flat}.svg)
      endif()
    endforeach()
    if(EXISTS ${_deps_dir}/package/LICENSE)
      file(COPY_FILE ${_deps_dir}/package/LICENSE ${_symbols_dir}/TABLER-LICENSE)
    endif()
  else()
    message(WARNING "Symbol icons are missing: install npm (the views draw no symbols without them)")
  endif()
endif()

# One resource file for every symbol, under :/symbols/.
set(_qrc "<RCC>\n  <qresource prefix=\"/symbols\">\n")
foreach(icon IN LISTS QUORBEL_TABLER_ICONS)
  string(REPLACE "/" "-" flat ${icon})
  if(EXISTS ${_symbols_dir}/${flat}.svg)
    string(APPEND _qrc "    <file alias=\"${flat}.svg\">${_symbols_dir}/${flat}.svg</file>\n")
  endif()
endforeach()
foreach(icon IN LISTS QUORBEL_DRAWN_ICONS)
  string(APPEND _qrc "    <file alias=\"${icon}.svg\">${CMAKE_SOURCE_DIR}/resources/symbols/${icon}.svg</file>\n")
endforeach()
string(APPEND _qrc "  </qresource>\n</RCC>\n")
file(CONFIGURE OUTPUT ${_symbols_dir}/symbols.qrc CONTENT "${_qrc}")
target_sources(quorbel_views PRIVATE ${_symbols_dir}/symbols.qrc)
