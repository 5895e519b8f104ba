# The controller's factory-default virtual-NIC service address, the second source of the
# discovery: a setting, which every build carries unless its packager names another. It
# is written into one generated header (vnicdefaultaddress.h, INTERFACE target
# zqvnicdefaultaddress), which the program and the tests read alike.
set(_nuv_vnic_factory_address "169.254.0.1")
set(NUV_VNIC_DEFAULT_SERVICE_ADDRESS "${_nuv_vnic_factory_address}" CACHE STRING
  "The controller's factory-default virtual-NIC service address (IPv4 text)")
# Where nothing answers at the factory default, a program that looks for a controller
# there would send beyond the machine. The build ./test.sh makes asks for a loopback
# address instead, so that no test ever leaves 127.0.0.0/8.
set(NUV_VNIC_TEST_SERVICE_ADDRESS "127.254.0.1" CACHE STRING
  "The factory-default virtual-NIC service address of a build with NUV_VNIC_USE_TEST_ADDRESS (a loopback IPv4 text)")
option(NUV_VNIC_USE_TEST_ADDRESS
  "Take NUV_VNIC_TEST_SERVICE_ADDRESS as the factory-default virtual-NIC address (./test.sh's build; never ship it)"
  OFF)

# Four decimal parts of 0 to 255 without leading zeros, as the discovery reads an address.
set(_nuv_octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
set(_nuv_ipv4 "^${_nuv_octet}\\.${_nuv_octet}\\.${_nuv_octet}\\.${_nuv_octet}$")
if(NOT NUV_VNIC_DEFAULT_SERVICE_ADDRESS MATCHES "${_nuv_ipv4}")
  message(FATAL_ERROR "NUV_VNIC_DEFAULT_SERVICE_ADDRESS must be an IPv4 address in dotted decimal")
endif()
if(NOT NUV_VNIC_TEST_SERVICE_ADDRESS MATCHES "${_nuv_ipv4}" OR NOT NUV_VNIC_TEST_SERVICE_ADDRESS MATCHES "^127\\.")
  message(FATAL_ERROR "NUV_VNIC_TEST_SERVICE_ADDRESS must be an IPv4 address of 127.0.0.0/8 in dotted decimal")
endif()

# A value the packager names wins over the tests' address; the option replaces only the
# setting's own value.
set(_nuv_vnic_default "${NUV_VNIC_DEFAULT_SERVICE_ADDRESS}")
if(NUV_VNIC_USE_TEST_ADDRESS)
  if(NUV_VNIC_DEFAULT_SERVICE_ADDRESS STREQUAL _nuv_vnic_factory_address)
    set(_nuv_vnic_default "${NUV_VNIC_TEST_SERVICE_ADDRESS}")
    message(STATUS "This build's factory-default virtual-NIC address is the tests' loopback address "
      "${_nuv_vnic_default} (NUV_VNIC_USE_TEST_ADDRESS=ON), where no controller answers: do not ship it")
  else()
    message(STATUS "NUV_VNIC_USE_TEST_ADDRESS is ignored: NUV_VNIC_DEFAULT_SERVICE_ADDRESS names "
      "${_nuv_vnic_default}, the factory-default virtual-NIC address of this build")
  endif()
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/vnicdefaultaddress.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/vnicdefaultaddress.h @ONLY)
add_library(zqvnicdefaultaddress INTERFACE)
target_include_directories(zqvnicdefaultaddress INTERFACE ${CMAKE_CURRENT_BINARY_DIR}/generated)
