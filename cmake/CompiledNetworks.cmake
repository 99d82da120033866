# Networks compiled into the module. Trained files come from ${KVSDK_SHARED_DIR}/models.
set(KVSDK_MODELS_DIR "${KVSDK_SHARED_DIR}/models")
foreach(required face_detector/mnet.25-opt.param face_recognizer_lite/mobilefacenet.param
                 glasses_detector/glasses_mobilenetv3.param)
  if(NOT EXISTS "${KVSDK_MODELS_DIR}/${required}")
    message(FATAL_ERROR "Trained network ${required} not found under ${KVSDK_MODELS_DIR}; set KVSDK_SHARED_DIR")
  endif()
endforeach()

kvsdk_embed_data(kvsdk_core mnet_25_opt_param "${KVSDK_MODELS_DIR}/face_detector/mnet.25-opt.param")
kvsdk_embed_data(kvsdk_core mnet_25_opt_bin "${KVSDK_MODELS_DIR}/face_detector/mnet.25-opt.bin")
kvsdk_embed_data(kvsdk_core mobilefacenet_param "${KVSDK_MODELS_DIR}/face_recognizer_lite/mobilefacenet.param")
kvsdk_embed_data(kvsdk_core mobilefacenet_bin "${KVSDK_MODELS_DIR}/face_recognizer_lite/mobilefacenet.bin")
kvsdk_embed_data(kvsdk_core glasses_param "${KVSDK_MODELS_DIR}/glasses_detector/glasses_mobilenetv3.param")
kvsdk_embed_data(kvsdk_core glasses_bin "${KVSDK_MODELS_DIR}/glasses_detector/glasses_mobilenetv3.bin")

# The projection matrix of compressed FULL templates, fitted to FULL vectors of the shared
# photos by tools/fit_projection.py.
kvsdk_embed_data(kvsdk_core pca_250d_tiff "${CMAKE_SOURCE_DIR}/vision/networks/pca_250d.tiff")
