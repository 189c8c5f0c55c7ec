# Images signed at build time by osslsigncode, with a CA, a signer and a
# time-stamping authority made here by openssl (no private key is kept in the
# sources), and programs that import by ordinal from the libraries whose
# ordinals the import hash names.
include(${CMAKE_CURRENT_LIST_DIR}/windows_images.cmake)
find_program(OPENSSL_PROGRAM openssl REQUIRED)
find_program(OSSLSIGNCODE osslsigncode REQUIRED)

# osslsigncode answers a time stamp itself, offline, from version 2.6; Debian
# 12's own 2.5 only asks a server, which the tests cannot reach.
execute_process(COMMAND ${OSSLSIGNCODE} --help OUTPUT_VARIABLE OSSLSIGNCODE_HELP ERROR_VARIABLE OSSLSIGNCODE_HELP)
string(FIND "${OSSLSIGNCODE_HELP}" "-TSA-certs" tsa_at)
if(tsa_at GREATER -1)
  set(OSSLSIGNCODE_HAS_TSA ON)
else()
  set(OSSLSIGNCODE_HAS_TSA OFF)
endif()

# The times the offline authority stamps: 2030-01-01 00:00:00 UTC, within the
# certificates' twenty years, and 2023-11-14 22:13:20 UTC, before they were made.
set(SIGNED_IMAGES_TSA_TIME 1893456000)
set(SIGNED_IMAGES_EARLY_TSA_TIME 1700000000)

# A key and a certificate issued by ca with the serial number given, or
# self-signed when ca is "self".
function(test_certificate dir name subject ca serial extensions)
  set(ext ${dir}/${name}.ext)
  file(WRITE ${ext} "${extensions}\n")
  if(ca STREQUAL "self")
    add_custom_command(OUTPUT ${dir}/${name}.pem ${dir}/${name}.key
      COMMAND ${OPENSSL_PROGRAM} req -x509 -newkey rsa:2048 -nodes -days 7300 -subj ${subject}
              -keyout ${dir}/${name}.key -out ${dir}/${name}.pem -extensions v3 -config ${ext}
      DEPENDS ${ext} VERBATIM)
  else()
    add_custom_command(OUTPUT ${dir}/${name}.pem ${dir}/${name}.key
      COMMAND ${OPENSSL_PROGRAM} req -newkey rsa:2048 -nodes -subj ${subject}
              -keyout ${dir}/${name}.key -out ${dir}/${name}.csr
      COMMAND ${OPENSSL_PROGRAM} x509 -req -in ${dir}/${name}.csr -CA ${dir}/${ca}.pem -CAkey ${dir}/${ca}.key
              -set_serial ${serial} -days 7300 -extfile ${ext} -extensions v3 -out ${dir}/${name}.pem
      DEPENDS ${ext} ${dir}/${ca}.pem VERBATIM)
  endif()
endfunction()

function(add_signed_images target dir)
  file(MAKE_DIRECTORY ${dir})
  set(WINDOWS_IMAGES "")
  set(ca_ext "[req]\ndistinguished_name=dn\n[dn]\n[v3]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash")
  test_certificate(${dir} ca "/O=Torvane Tests/CN=Torvane Test CA" self 0 "${ca_ext}")
  test_certificate(${dir} other_ca "/O=Torvane Tests/CN=Torvane Other CA" self 0 "${ca_ext}")
  test_certificate(${dir} signer "/O=Torvane Tests/CN=Torvane Test Signer" ca 4097
    "[v3]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning")
  # A signer one step further down, whose intermediate only the signature carries.
  test_certificate(${dir} intermediate "/O=Torvane Tests/CN=Torvane Test Intermediate" ca 4099 "${ca_ext}")
  test_certificate(${dir} deep_signer "/O=Torvane Tests/CN=Torvane Deep Signer" intermediate 4100
    "[v3]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning")
  test_certificate(${dir} tsa "/O=Torvane Tests/CN=Torvane Test Time Stamps" ca 4098
    "[v3]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping")

  windows_image(${dir} unsigned64.dll 64 dll RC version.rc DEFINES -DV1=1 -DV2=2 -DV3=3 -DV4=4)
  windows_image(${dir} unsigned32.exe 32 exe)
  set(sign ${OSSLSIGNCODE} sign -certs ${dir}/signer.pem -key ${dir}/signer.key)
  set(keys ${dir}/signer.pem ${dir}/signer.key)
  # signed_image(OUTPUT INPUT ALGORITHM [extra osslsigncode arguments...])
  macro(signed_image output input algorithm)
    add_custom_command(OUTPUT ${dir}/${output}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${dir}/${output}
      COMMAND ${sign} -h ${algorithm} ${ARGN} -in ${dir}/${input} -out ${dir}/${output}
      DEPENDS ${dir}/${input} ${keys} VERBATIM)
    list(APPEND WINDOWS_IMAGES ${dir}/${output})
  endmacro()
  signed_image(signed64.dll unsigned64.dll sha256)
  signed_image(signed32_sha1.exe unsigned32.exe sha1)
  add_custom_command(OUTPUT ${dir}/deep64.dll
    COMMAND ${CMAKE_COMMAND} -E rm -f ${dir}/deep64.dll
    COMMAND ${OSSLSIGNCODE} sign -certs ${dir}/deep_signer.pem -key ${dir}/deep_signer.key -ac ${dir}/intermediate.pem
            -h sha256 -in ${dir}/unsigned64.dll -out ${dir}/deep64.dll
    DEPENDS ${dir}/unsigned64.dll ${dir}/deep_signer.pem ${dir}/intermediate.pem VERBATIM)
  list(APPEND WINDOWS_IMAGES ${dir}/deep64.dll)
  if(OSSLSIGNCODE_HAS_TSA)
    set(keys ${keys} ${dir}/tsa.pem ${dir}/tsa.key)
    signed_image(stamped64.dll unsigned64.dll sha256
      -TSA-certs ${dir}/tsa.pem -TSA-key ${dir}/tsa.key -TSA-time ${SIGNED_IMAGES_TSA_TIME})
    signed_image(stamped_early64.dll unsigned64.dll sha256
      -TSA-certs ${dir}/tsa.pem -TSA-key ${dir}/tsa.key -TSA-time ${SIGNED_IMAGES_EARLY_TSA_TIME})
  endif()

  # Imports by ordinal: ws2_32 (one known, one unknown ordinal) and oleaut32.
  foreach(def ws2_32_by_ordinal oleaut32_by_ordinal)
    deps_import_lib(${dir} 64 ${def})
  endforeach()
  deps_program(${dir} x64_ws2_32.exe 64 CALLS accept ws_unknown IMPORTS ws2_32_by_ordinal)
  deps_program(${dir} x64_oleaut32.exe 64 CALLS SysAllocString IMPORTS oleaut32_by_ordinal)

  # The authority's key also signs the tests' own PKCS #9 countersignatures.
  add_custom_target(${target} DEPENDS ${WINDOWS_IMAGES} ${dir}/ca.pem ${dir}/other_ca.pem ${dir}/tsa.pem)
endfunction()
