# What Windows shows of a program without running it: version information (Explorer's
# details, Task Manager), the icon in every size Windows asks for, and the manifest
# (common controls 6 for the task dialogs, Windows 10 behaviour, no elevation).
enable_language(RC)
find_program(QOVA_CONVERT convert REQUIRED)  # ImageMagick
find_program(QOVA_ICOTOOL icotool REQUIRED)  # icoutils

set(QOVA_PRODUCT_NAME "QOVA POS")
set(QOVA_COMPANY_NAME "QOVA")
set(QOVA_COPYRIGHT "Hak cipta © 2026 QOVA")
set(QOVA_ICON_SIZES 16 24 32 48 64 256)
set(qova_resource_dir ${CMAKE_BINARY_DIR}/resources)
set(QOVA_ICON_FILE ${qova_resource_dir}/qova-pos.ico)
set(QOVA_MANIFEST_FILE ${qova_resource_dir}/qova-pos.manifest)
string(REPLACE "." "," QOVA_VERSION_COMMAS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

# Each size is scaled from the logo and kept with its alpha channel (32 bits); the
# largest is stored as PNG inside the icon, as Windows expects of 256 px.
set(icon_pngs)
set(icon_commands)
foreach(size IN LISTS QOVA_ICON_SIZES)
  set(png ${qova_resource_dir}/icon-${size}.png)
  list(APPEND icon_commands COMMAND ${QOVA_CONVERT} ${PROJECT_SOURCE_DIR}/dist/logo.png -background none
    -resize ${size}x${size} -gravity center -extent ${size}x${size} PNG32:${png})
  if(size EQUAL 256)
    list(APPEND icon_pngs --raw=${png})
  else()
    list(APPEND icon_pngs ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${QOVA_ICON_FILE}
  ${icon_commands}
  COMMAND ${QOVA_ICOTOOL} -c -b 32 -o ${QOVA_ICON_FILE} ${icon_pngs}
  DEPENDS ${PROJECT_SOURCE_DIR}/dist/logo.png
  COMMENT "Making the program icon from dist/logo.png")
add_custom_target(qova_windows_icon DEPENDS ${QOVA_ICON_FILE})
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows.manifest.in ${QOVA_MANIFEST_FILE} @ONLY)

# Gives `target` the version information (with `description` as its FileDescription),
# the icon and the manifest.
function(qova_windows_resources target description)
  set(QOVA_RESOURCE_DESCRIPTION "${description}")
  set(QOVA_RESOURCE_NAME "${target}")
  set(rc ${qova_resource_dir}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_resources.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${QOVA_ICON_FILE};${QOVA_MANIFEST_FILE}")
  add_dependencies(${target} qova_windows_icon)
endfunction()
