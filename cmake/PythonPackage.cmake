# The module is built as the package directory kvsdk/ (its __init__ is the extension), so
# that its type stub, py.typed marker and model archives travel beside it in a wheel while
# `import kvsdk` and the module's name stay as they are. PYTHONPATH=<build dir> imports it from
# the build tree.
set(KVSDK_PACKAGE_DIR "${CMAKE_BINARY_DIR}/kvsdk")
set_target_properties(kvsdk PROPERTIES OUTPUT_NAME "__init__" LIBRARY_OUTPUT_DIRECTORY "${KVSDK_PACKAGE_DIR}")
configure_file("${CMAKE_SOURCE_DIR}/python/kvsdk.pyi" "${KVSDK_PACKAGE_DIR}/__init__.pyi" COPYONLY)
configure_file("${CMAKE_SOURCE_DIR}/python/py.typed" "${KVSDK_PACKAGE_DIR}/py.typed" COPYONLY)

install(TARGETS kvsdk LIBRARY DESTINATION kvsdk)
install(FILES "${CMAKE_SOURCE_DIR}/python/kvsdk.pyi" DESTINATION kvsdk RENAME __init__.pyi)
install(FILES "${CMAKE_SOURCE_DIR}/python/py.typed" DESTINATION kvsdk)
