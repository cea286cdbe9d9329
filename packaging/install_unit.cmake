# Installs the systemd unit with ExecStart naming the agent where this
# installation puts it. Set before: LUMISTO_UNIT (the unit's source),
# LUMISTO_SBINDIR (relative to the prefix).
set(_program "${CMAKE_INSTALL_PREFIX}/${LUMISTO_SBINDIR}/Lumisto")
file(READ "${LUMISTO_UNIT}" _unit)
string(REPLACE "ExecStart=/usr/sbin/Lumisto" "ExecStart=${_program}" _unit "${_unit}")
set(_target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/lumisto.service")
message(STATUS "Installing: ${_target}")
file(WRITE "${_target}" "${_unit}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/lib/systemd/system/lumisto.service")
