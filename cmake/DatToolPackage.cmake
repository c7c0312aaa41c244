# The Debian packages, made by `cpack -G DEB` in a configured build tree:
#   dat-tool      the program, its man page and bash completion, and the
#                 Python module; Depends computed by dpkg-shlibdeps
#   dat-tool-dev  headers, static libraries, the CMake package and dattool.pc
# They install under the tree's CMAKE_INSTALL_PREFIX (the `package` preset
# sets /usr), the prefix the Python module's directory was chosen for.

set(CPACK_PACKAGE_NAME dat-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dat-tool developers <dat-tool@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Each package's description is its summary line, then the long text
# (CPack indents it as the control file needs).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME dat-tool)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "inspect, extract and repackage DAT databases and ZRA archives
dat-tool reads block-structured DAT databases and ZRA archives: it lists
and describes their files, writes them out (textures as JPEG, sounds as
WAVE), decodes game records, exports the spell table as JSON, packs
directories of resources into archives, converts, verifies and compares
containers and mounts them as a read-only folder. With its man page, its
bash completion and the Python module dattool.")
# mount links libfuse3 (a Depends, from dpkg-shlibdeps) but unmounts, and
# mounts as an ordinary user, through fusermount3, which fuse3 ships.
set(runtime_recommends fuse3)
if(DAT_TOOL_PYTHON)
  # The module is built for one Python version; dat-tool itself needs none.
  math(EXPR python_next_minor "${Python3_VERSION_MINOR} + 1")
  list(APPEND runtime_recommends
       "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${python_next_minor})")
endif()
list(JOIN runtime_recommends ", " CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME dat-tool-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# What find_package(DatTool) and `pkg-config dattool` look for.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libfmt-dev, libzstd-dev, libpng-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "C++23 library of dat-tool (development files)
Static libraries and headers to read DAT databases and ZRA archives and
decode their game records, with a CMake package (find_package(DatTool))
and a pkg-config file (dattool).")

include(CPack)
