# cmake --install from source: the registry file and the installation
# directory's settings, each only where there is none yet, so that
# installing again (an upgrade) keeps what the administrator wrote. They are
# left out of install_manifest.txt for the same reason. The package's
# postinst does the same. Set before: LUMISTO_PACKAGING (packaging/).
#
# Owners are the installing user's: the unit's StateDirectory= gives
# /var/lib/lumisto to the agent's user when it starts. The registry file
# stays readable by all until the administrator restricts it
# (doc/administration.md, "From source").
set(_root "$ENV{DESTDIR}")

function(install_once source directory name permissions)
  set(_target "${_root}${directory}/${name}")
  if(EXISTS "${_target}" OR IS_SYMLINK "${_target}")
    message(STATUS "Kept: ${_target}")
    return()
  endif()
  # file(INSTALL) puts DESTDIR before the destination itself.
  file(INSTALL "${source}" DESTINATION "${directory}" RENAME "${name}" PERMISSIONS ${permissions})
endfunction()

set(_private OWNER_READ OWNER_WRITE GROUP_READ)
install_once("${LUMISTO_PACKAGING}/lumisto.reg" /etc/korvane lumisto.reg
             "OWNER_READ;OWNER_WRITE;GROUP_READ;WORLD_READ")
foreach(_name config.conf dcenums.txt ignore.txt)
  install_once("${LUMISTO_PACKAGING}/etc/${_name}" /var/lib/lumisto/etc ${_name} "${_private}")
endforeach()
# An empty logon cache: the first start loads it without an error.
if(NOT EXISTS "${_root}/var/lib/lumisto/etc/mapping.dat")
  message(STATUS "Installing: ${_root}/var/lib/lumisto/etc/mapping.dat")
  file(TOUCH "${_root}/var/lib/lumisto/etc/mapping.dat")
  file(CHMOD "${_root}/var/lib/lumisto/etc/mapping.dat" PERMISSIONS ${_private})
else()
  message(STATUS "Kept: ${_root}/var/lib/lumisto/etc/mapping.dat")
endif()
