# Real Windows images built by mingw-w64 and windres: the tests' fixtures and
# the fuzzer's seeds.
find_program(MINGW32_GCC i686-w64-mingw32-gcc REQUIRED)
find_program(MINGW32_WINDRES i686-w64-mingw32-windres REQUIRED)
find_program(MINGW64_GCC x86_64-w64-mingw32-gcc REQUIRED)
find_program(MINGW64_WINDRES x86_64-w64-mingw32-windres REQUIRED)

set(WINDOWS_IMAGE_SOURCES ${PROJECT_SOURCE_DIR}/tests/fixtures)

# windows_image(DIR OUTPUT BITS(32|64) KIND(exe|dll) [RC file] [DEFINES ...] [LINK ...]);
# appends the image's path to WINDOWS_IMAGES in the caller's scope.
function(windows_image dir output bits kind)
  cmake_parse_arguments(ARG "" "RC" "DEFINES;LINK" ${ARGN})
  set(src ${WINDOWS_IMAGE_SOURCES})
  set(gcc ${MINGW${bits}_GCC})
  set(windres ${MINGW${bits}_WINDRES})
  if(kind STREQUAL "dll")
    set(source ${src}/library.c)
    set(link_flags -shared)
  else()
    set(source ${src}/program.c)
    set(link_flags "")
  endif()
  list(APPEND link_flags ${ARG_LINK})
  set(inputs ${source})
  set(objects "")
  set(commands "")
  if(ARG_RC)
    set(res ${dir}/${output}.res.o)
    list(APPEND objects ${res})
    list(APPEND inputs ${src}/${ARG_RC})
    list(APPEND commands COMMAND ${windres} ${ARG_DEFINES} ${src}/${ARG_RC} -O coff -o ${res})
  endif()
  add_custom_command(OUTPUT ${dir}/${output}
    ${commands}
    COMMAND ${gcc} ${link_flags} -s -o ${dir}/${output} ${source} ${objects}
    DEPENDS ${inputs} VERBATIM)
  set(WINDOWS_IMAGES ${WINDOWS_IMAGES} ${dir}/${output} PARENT_SCOPE)
endfunction()

# A target that builds the set of test images into `dir`.
function(add_windows_images target dir)
  file(MAKE_DIRECTORY ${dir})
  set(WINDOWS_IMAGES "")
  windows_image(${dir} app32.exe 32 exe RC version.rc DEFINES -DV1=3 -DV2=2 -DV3=100 -DV4=111)
  windows_image(${dir} lib64.dll 64 dll RC version.rc DEFINES -DV1=10 -DV2=0 -DV3=19041 -DV4=65535)
  windows_image(${dir} noversion.exe 64 exe)
  windows_image(${dir} languages.dll 32 dll RC languages.rc)
  windows_image(${dir} languages_neutral.dll 32 dll RC languages.rc DEFINES -DWITH_NEUTRAL)
  windows_image(${dir} languages_others.dll 64 dll RC languages.rc DEFINES -DONLY_OTHERS)
  windows_image(${dir} named.dll 64 dll RC named.rc)
  add_custom_target(${target} DEPENDS ${WINDOWS_IMAGES})
endfunction()

# Images for the machine details: every machine, subsystem and .NET flavour the
# toolchains of a Debian 12 machine can write. LLVM 14 links ARM64 and ARM
# (Thumb-2) images without any Windows library; it cannot write ARM64EC or
# ARM64X, so those two are stood in for by x64 and ARM64 images whose load
# configuration carries a CHPE metadata pointer, the mark that tells them. Mono's
# C# compiler writes .NET assemblies for each platform it knows (no ARM64).
find_program(WINDOWS_CLANG NAMES clang-14 clang REQUIRED)
find_program(WINDOWS_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(WINDOWS_MCS mcs REQUIRED)

# llvm_image(DIR OUTPUT TRIPLE KIND(exe|dll) SOURCE file [SUBSYSTEM s] [DEFINES ...] [LINK flags...])
function(llvm_image dir output triple kind)
  cmake_parse_arguments(ARG "" "SOURCE;SUBSYSTEM" "DEFINES;LINK" ${ARGN})
  set(source ${WINDOWS_IMAGE_SOURCES}/${ARG_SOURCE})
  set(object ${dir}/${output}.obj)
  if(kind STREQUAL "dll")
    set(link_flags /dll /noentry)
  else()
    set(link_flags /entry:start)
  endif()
  if(ARG_SUBSYSTEM)
    list(APPEND link_flags /subsystem:${ARG_SUBSYSTEM})
  endif()
  list(APPEND link_flags ${ARG_LINK})
  add_custom_command(OUTPUT ${dir}/${output}
    COMMAND ${WINDOWS_CLANG} --target=${triple} -O1 ${ARG_DEFINES} -c ${source} -o ${object}
    COMMAND ${WINDOWS_LLD_LINK} /nologo /nodefaultlib ${link_flags} /out:${dir}/${output} ${object}
    DEPENDS ${source} VERBATIM)
  set(WINDOWS_IMAGES ${WINDOWS_IMAGES} ${dir}/${output} PARENT_SCOPE)
endfunction()

# dotnet_image(DIR OUTPUT PLATFORM TARGET(exe|winexe|library))
function(dotnet_image dir output platform target)
  set(source ${WINDOWS_IMAGE_SOURCES}/program.cs)
  add_custom_command(OUTPUT ${dir}/${output}
    COMMAND ${WINDOWS_MCS} -nologo -platform:${platform} -target:${target} -out:${dir}/${output} ${source}
    DEPENDS ${source} VERBATIM)
  set(WINDOWS_IMAGES ${WINDOWS_IMAGES} ${dir}/${output} PARENT_SCOPE)
endfunction()

function(add_machine_images target dir)
  file(MAKE_DIRECTORY ${dir})
  set(WINDOWS_IMAGES "")
  windows_image(${dir} x86_console.exe 32 exe)
  windows_image(${dir} x86_gui.exe 32 exe LINK -mwindows)
  windows_image(${dir} x86.dll 32 dll)
  windows_image(${dir} x64_console.exe 64 exe)
  windows_image(${dir} x64_gui.exe 64 exe LINK -mwindows)
  windows_image(${dir} x64.dll 64 dll)
  llvm_image(${dir} arm64_console.exe aarch64-pc-windows-msvc exe SOURCE start.c SUBSYSTEM console)
  llvm_image(${dir} arm64.dll aarch64-pc-windows-msvc dll SOURCE start.c)
  llvm_image(${dir} arm_console.exe thumbv7-pc-windows-msvc exe SOURCE start.c SUBSYSTEM console)
  llvm_image(${dir} efi_x64.efi x86_64-pc-windows-msvc exe SOURCE start.c SUBSYSTEM efi_application)
  llvm_image(${dir} loadcfg_x64.dll x86_64-pc-windows-msvc dll SOURCE load_config.c)
  llvm_image(${dir} chpe_x64.dll x86_64-pc-windows-msvc dll SOURCE load_config.c DEFINES -DWITH_CHPE)
  llvm_image(${dir} chpe_arm64.dll aarch64-pc-windows-msvc dll SOURCE load_config.c DEFINES -DWITH_CHPE)
  dotnet_image(${dir} net_anycpu.exe anycpu exe)
  dotnet_image(${dir} net_anycpu.dll anycpu library)
  dotnet_image(${dir} net_anycpu_gui.exe anycpu winexe)
  dotnet_image(${dir} net_anycpu32.exe anycpu32bitpreferred exe)
  dotnet_image(${dir} net_x86.exe x86 exe)
  dotnet_image(${dir} net_x64.exe x64 exe)
  dotnet_image(${dir} net_arm.exe arm exe)
  dotnet_image(${dir} net_itanium.exe itanium exe)
  add_custom_target(${target} DEPENDS ${WINDOWS_IMAGES})
endfunction()

# Images for the load check: programs and libraries of both machines that import
# each other, built into one folder under names that say what each is
# ("x64_util.dll"); a test copies the ones a case needs into a folder of its
# own under the names the importers ask for ("util.dll"). Import libraries come
# from .def files, so that a library and its importer can be built in any
# order (a cycle) and a function can be imported by ordinal alone.
find_program(MINGW32_DLLTOOL i686-w64-mingw32-dlltool REQUIRED)
find_program(MINGW64_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
find_program(MINGW64_GXX x86_64-w64-mingw32-g++-win32 REQUIRED)

set(DEPS_SOURCES ${WINDOWS_IMAGE_SOURCES}/deps)

# deps_import_lib(DIR BITS DEF): ${DIR}/lib/${BITS}/DEF.a
# dlltool names the archive's members after the output path unless given a
# prefix, and ld orders import descriptors by those names: without one, the
# build folder's path would decide the order of a program's imports.
function(deps_import_lib dir bits def)
  set(out ${dir}/lib/${bits}/${def}.a)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/lib/${bits}
    COMMAND ${MINGW${bits}_DLLTOOL} --temp-prefix ${def}${bits} -d ${DEPS_SOURCES}/${def}.def -l ${out}
    DEPENDS ${DEPS_SOURCES}/${def}.def VERBATIM)
endfunction()

# deps_library(DIR OUTPUT BITS DEF PREFIX [NEEDS function IMPORTS def...])
function(deps_library dir output bits def prefix)
  cmake_parse_arguments(ARG "" "NEEDS" "IMPORTS" ${ARGN})
  set(flags -DPREFIX=${prefix})
  set(libs "")
  if(ARG_NEEDS)
    list(APPEND flags -DNEEDS=${ARG_NEEDS})
  endif()
  foreach(import IN LISTS ARG_IMPORTS)
    list(APPEND libs ${dir}/lib/${bits}/${import}.a)
  endforeach()
  add_custom_command(OUTPUT ${dir}/${output}
    COMMAND ${MINGW${bits}_GCC} -shared -s ${flags} -o ${dir}/${output}
            ${DEPS_SOURCES}/library.c ${DEPS_SOURCES}/${def}.def ${libs}
    DEPENDS ${DEPS_SOURCES}/library.c ${DEPS_SOURCES}/${def}.def ${libs} VERBATIM)
  set(WINDOWS_IMAGES ${WINDOWS_IMAGES} ${dir}/${output} PARENT_SCOPE)
endfunction()

# deps_program(DIR OUTPUT BITS CALLS f [g] IMPORTS def...)
function(deps_program dir output bits)
  cmake_parse_arguments(ARG "" "" "CALLS;IMPORTS" ${ARGN})
  list(GET ARG_CALLS 0 first)
  set(flags -DCALL1=${first})
  list(LENGTH ARG_CALLS calls)
  if(calls GREATER 1)
    list(GET ARG_CALLS 1 second)
    list(APPEND flags -DCALL2=${second})
  endif()
  set(libs "")
  foreach(import IN LISTS ARG_IMPORTS)
    list(APPEND libs ${dir}/lib/${bits}/${import}.a)
  endforeach()
  add_custom_command(OUTPUT ${dir}/${output}
    COMMAND ${MINGW${bits}_GCC} -s ${flags} -o ${dir}/${output} ${DEPS_SOURCES}/program.c ${libs}
    DEPENDS ${DEPS_SOURCES}/program.c ${libs} VERBATIM)
  set(WINDOWS_IMAGES ${WINDOWS_IMAGES} ${dir}/${output} PARENT_SCOPE)
endfunction()

function(add_deps_images target dir)
  file(MAKE_DIRECTORY ${dir})
  set(WINDOWS_IMAGES "")
  foreach(bits 32 64)
    foreach(def util util_by_ordinal chain_a chain_b cycle_one cycle_two apiset sysonly chpe)
      deps_import_lib(${dir} ${bits} ${def})
    endforeach()
  endforeach()
  foreach(bits 32 64)
    if(bits EQUAL 32)
      set(m x86)
    else()
      set(m x64)
    endif()
    deps_library(${dir} ${m}_util.dll ${bits} util util_)
    deps_library(${dir} ${m}_sysonly.dll ${bits} sysonly sys_)
    deps_program(${dir} ${m}_app.exe ${bits} CALLS util_add util_mul IMPORTS util)
    deps_program(${dir} ${m}_sys.exe ${bits} CALLS sys_add IMPORTS sysonly)
  endforeach()
  deps_library(${dir} x64_util_nomul.dll 64 util_nomul util_)
  deps_library(${dir} x64_util_short.dll 64 util_short util_)
  deps_program(${dir} x64_ordinal.exe 64 CALLS util_sub IMPORTS util_by_ordinal)
  deps_library(${dir} x64_chain_a.dll 64 chain_a a_ NEEDS b_add IMPORTS chain_b)
  deps_library(${dir} x64_chain_b.dll 64 chain_b b_)
  deps_program(${dir} x64_chain.exe 64 CALLS a_add IMPORTS chain_a)
  deps_library(${dir} x64_cycle_one.dll 64 cycle_one one_ NEEDS two_add IMPORTS cycle_two)
  deps_library(${dir} x64_cycle_two.dll 64 cycle_two two_ NEEDS one_mul IMPORTS cycle_one)
  deps_program(${dir} x64_cycle.exe 64 CALLS one_add IMPORTS cycle_one)
  deps_program(${dir} x64_apiset.exe 64 CALLS Sleep IMPORTS apiset)
  # An x64 program and an ARM64EC library, stood in for as add_machine_images
  # does: an x64 library with the CHPE mark, exporting the function the program takes.
  deps_program(${dir} x64_armec.exe 64 CALLS start IMPORTS chpe)
  add_custom_command(OUTPUT ${dir}/x64_chpe.dll
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/lib
    COMMAND ${WINDOWS_CLANG} --target=x86_64-pc-windows-msvc -O1 -DWITH_CHPE
            -c ${WINDOWS_IMAGE_SOURCES}/load_config.c -o ${dir}/lib/x64_chpe.obj
    COMMAND ${WINDOWS_LLD_LINK} /nologo /nodefaultlib /dll /noentry /export:start
            /out:${dir}/x64_chpe.dll /implib:${dir}/lib/x64_chpe.lib ${dir}/lib/x64_chpe.obj
    DEPENDS ${WINDOWS_IMAGE_SOURCES}/load_config.c VERBATIM)
  list(APPEND WINDOWS_IMAGES ${dir}/x64_chpe.dll)

  # A delay-loaded import: LLVM's linker writes the delay-load directory, from
  # an import library it makes itself out of the .def file.
  set(delay_obj ${dir}/lib/x64_delay.obj)
  add_custom_command(OUTPUT ${dir}/x64_delay.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/lib
    COMMAND ${WINDOWS_CLANG} --target=x86_64-pc-windows-msvc -O1 -c ${DEPS_SOURCES}/delay_program.c -o ${delay_obj}
    COMMAND ${WINDOWS_LLD_LINK} /nologo /nodefaultlib /dll /noentry /machine:x64
            /def:${DEPS_SOURCES}/util.def /out:${dir}/lib/util_stub.dll /implib:${dir}/lib/util.lib
    COMMAND ${WINDOWS_LLD_LINK} /nologo /nodefaultlib /entry:start /subsystem:console
            /out:${dir}/x64_delay.exe ${delay_obj} ${dir}/lib/util.lib /delayload:util.dll
    DEPENDS ${DEPS_SOURCES}/delay_program.c ${DEPS_SOURCES}/util.def VERBATIM)
  list(APPEND WINDOWS_IMAGES ${dir}/x64_delay.exe)

  # A C++ program, and the toolchain's own runtime libraries of both machines.
  add_custom_command(OUTPUT ${dir}/x64_cpp.exe
    COMMAND ${MINGW64_GXX} -s -o ${dir}/x64_cpp.exe ${DEPS_SOURCES}/cpp_program.cpp
    DEPENDS ${DEPS_SOURCES}/cpp_program.cpp VERBATIM)
  list(APPEND WINDOWS_IMAGES ${dir}/x64_cpp.exe)
  foreach(pair "x64;${MINGW64_GXX};libstdc++-6.dll" "x64;${MINGW64_GXX};libgcc_s_seh-1.dll"
               "x86;${MINGW32_GCC};libstdc++-6.dll" "x86;${MINGW32_GCC};libgcc_s_dw2-1.dll")
    list(GET pair 0 m)
    list(GET pair 1 compiler)
    list(GET pair 2 name)
    execute_process(COMMAND ${compiler} -print-file-name=${name} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "the toolchain's ${name} for ${m} is not installed (${path})")
    endif()
    add_custom_command(OUTPUT ${dir}/${m}_${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${path} ${dir}/${m}_${name}
      DEPENDS ${path} VERBATIM)
    list(APPEND WINDOWS_IMAGES ${dir}/${m}_${name})
  endforeach()

  # .NET: a program that references NetLib, and NetLib for any CPU and for x86
  # only (an assembly's name is its file's, so each in a folder of its own).
  add_custom_command(OUTPUT ${dir}/netany/NetLib.dll ${dir}/netx86/NetLib.dll ${dir}/net_program.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/netany ${dir}/netx86
    COMMAND ${WINDOWS_MCS} -nologo -target:library -out:${dir}/netany/NetLib.dll ${DEPS_SOURCES}/NetLib.cs
    COMMAND ${WINDOWS_MCS} -nologo -platform:x86 -target:library -out:${dir}/netx86/NetLib.dll
            ${DEPS_SOURCES}/NetLib.cs
    COMMAND ${WINDOWS_MCS} -nologo -target:exe -r:${dir}/netany/NetLib.dll -out:${dir}/net_program.exe
            ${DEPS_SOURCES}/net_program.cs
    DEPENDS ${DEPS_SOURCES}/NetLib.cs ${DEPS_SOURCES}/net_program.cs VERBATIM)
  list(APPEND WINDOWS_IMAGES ${dir}/netany/NetLib.dll ${dir}/netx86/NetLib.dll ${dir}/net_program.exe)
  add_custom_target(${target} DEPENDS ${WINDOWS_IMAGES})
endfunction()

# Images for the build protections: mingw-w64's defaults and each switched off,
# and LLVM's linker for what GNU ld does not write (a SafeSEH table, Control
# Flow Guard, a program database path, a reproducible build's hash).
function(add_hardening_images target dir)
  file(MAKE_DIRECTORY ${dir})
  set(WINDOWS_IMAGES "")
  windows_image(${dir} x64_default.exe 64 exe)
  windows_image(${dir} texts.dll 64 dll RC texts.rc)
  windows_image(${dir} keys.dll 64 dll RC keys.rc)
  windows_image(${dir} x64_plain.exe 64 exe
                LINK -Wl,--disable-dynamicbase,--disable-high-entropy-va,--disable-nxcompat)
  windows_image(${dir} x86_default.exe 32 exe)
  windows_image(${dir} x86_noseh.exe 32 exe LINK -Wl,--no-seh)
  llvm_image(${dir} x86_safeseh.exe i686-pc-windows-msvc exe SOURCE safeseh.c SUBSYSTEM console LINK /safeseh)
  llvm_image(${dir} x64_cfg.dll x86_64-pc-windows-msvc dll SOURCE load_config.c
             LINK /guard:cf /debug /pdb:${dir}/x64_cfg.pdb "/pdbaltpath:C:\\build\\cfg.pdb")
  llvm_image(${dir} x64_repro.dll x86_64-pc-windows-msvc dll SOURCE start.c LINK /Brepro)
  add_custom_target(${target} DEPENDS ${WINDOWS_IMAGES})
endfunction()
