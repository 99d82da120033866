# Model archives packed at build time into ${CMAKE_BINARY_DIR}/models, a ready models_path.
# Members are encrypted under the model key: KV_MODEL_KEY of the build's environment, or the
# built-in key. The package carries them as kvsdk/models: installed, and in the build tree as a
# link, so os.path.join(os.path.dirname(kvsdk.__file__), "models") reaches them either way.
set(KVSDK_MODELS_OUTPUT_DIR "${CMAKE_BINARY_DIR}/models")
file(MAKE_DIRECTORY "${KVSDK_MODELS_OUTPUT_DIR}")
file(CREATE_LINK "../models" "${KVSDK_PACKAGE_DIR}/models" SYMBOLIC)
install(DIRECTORY "${KVSDK_MODELS_OUTPUT_DIR}/" DESTINATION kvsdk/models)

# kvsdk_add_model_archive(<archive file name> MEMBERS <member>=<file> ... [PACK_OPTIONS <kvsdk_pack options>])
function(kvsdk_add_model_archive archive)
  cmake_parse_arguments(ARG "" "" "MEMBERS;PACK_OPTIONS" ${ARGN})
  if(NOT ARG_MEMBERS)
    message(FATAL_ERROR "kvsdk_add_model_archive(${archive}): no MEMBERS")
  endif()
  set(inputs)
  foreach(member IN LISTS ARG_MEMBERS)
    string(FIND "${member}" "=" equals)
    if(equals LESS 1)
      message(FATAL_ERROR "kvsdk_add_model_archive(${archive}): '${member}' is not <member>=<file>")
    endif()
    math(EXPR path_start "${equals} + 1")
    string(SUBSTRING "${member}" ${path_start} -1 path)
    list(APPEND inputs "${path}")
  endforeach()
  set(output "${KVSDK_MODELS_OUTPUT_DIR}/${archive}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KVSDK_MODELS_OUTPUT_DIR}"
    COMMAND kvsdk_pack --output "${output}" ${ARG_PACK_OPTIONS} ${ARG_MEMBERS}
    DEPENDS kvsdk_pack ${inputs}
    COMMENT "Packing model archive ${archive}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "${archive}" target_suffix)
  add_custom_target(model_archive_${target_suffix} ALL DEPENDS "${output}")
  set_property(GLOBAL APPEND PROPERTY KVSDK_MODEL_ARCHIVE_TARGETS model_archive_${target_suffix})
endfunction()

kvsdk_add_model_archive(object_detector_v1.kestrova.enc MEMBERS
  "params.kv=${KVSDK_MODELS_DIR}/object_detector/mobilenetv2_ssdlite_voc-int8.param"
  "model.kv=${KVSDK_MODELS_DIR}/object_detector/mobilenetv2_ssdlite_voc-int8.bin")
kvsdk_add_model_archive(body_pose_estimator_v1.kestrova.enc MEMBERS
  "params.kv=${KVSDK_MODELS_DIR}/body_pose/simplepose_specnorm.param"
  "model.kv=${KVSDK_MODELS_DIR}/body_pose/simplepose_specnorm.bin")

# The recognition models, each a trained network of its own (sources, licences and LFW figures
# in the models' README). LITE_V2: EdgeFace-XS, input normalised outside, 512 values.
kvsdk_add_model_archive(face_recognition_cpu_lite_v2.kestrova.enc MEMBERS
  "params.kv=${KVSDK_MODELS_DIR}/face_recognizer_edgeface_xs/edgeface_xs_litev2.param"
  "model.kv=${KVSDK_MODELS_DIR}/face_recognizer_edgeface_xs/edgeface_xs_litev2.bin")
# FULL (kvv4): LITE and SFace side by side, their unit-length outputs fused into 512 values.
kvsdk_add_model_archive(face_recognition_cpu_v4.kestrova.enc MEMBERS
  "params.kv=${KVSDK_MODELS_DIR}/face_recognizer_full_fusion/lite_sface_fusion_512.param"
  "model.kv=${KVSDK_MODELS_DIR}/face_recognizer_full_fusion/lite_sface_fusion_512.bin")
# KVV5: LITE, SFace and EdgeFace-XS side by side, fused into 768 values.
kvsdk_add_model_archive(face_recognition_cpu_v5.kestrova.enc MEMBERS
  "params.kv=${KVSDK_MODELS_DIR}/face_recognizer_kvv5_fusion3/lite_sface_edgefacexs_fusion_768.param"
  "model.kv=${KVSDK_MODELS_DIR}/face_recognizer_kvv5_fusion3/lite_sface_edgefacexs_fusion_768.bin")

# Face checks: trained networks, fitted to the interfaces by fixed layers (see the models'
# README for sources, licences and measurements).
kvsdk_add_model_archive(face_landmark_detector_v2.kestrova.enc MEMBERS
  "params.kv=${KVSDK_MODELS_DIR}/landmarks_106_facemesh/landmarks106_facemesh.param"
  "model.kv=${KVSDK_MODELS_DIR}/landmarks_106_facemesh/landmarks106_facemesh.bin")
kvsdk_add_model_archive(blink_detector_v1.kestrova.enc MEMBERS
  "params.kv=${KVSDK_MODELS_DIR}/blink_detector/blink_iris.param"
  "model.kv=${KVSDK_MODELS_DIR}/blink_detector/blink_iris.bin")
kvsdk_add_model_archive(mask_detector_v2.kestrova.enc MEMBERS
  "params.kv=${KVSDK_MODELS_DIR}/mask_detector/mask_mobilenetv2.param"
  "model.kv=${KVSDK_MODELS_DIR}/mask_detector/mask_mobilenetv2.bin")
kvsdk_add_model_archive(spoof_v5.kestrova.enc MEMBERS
  "cdc_p.kv=${KVSDK_MODELS_DIR}/spoof/spoof_chip.param" "cdc_b.kv=${KVSDK_MODELS_DIR}/spoof/spoof_chip.bin"
  "pavrok_resnet_p.kv=${KVSDK_MODELS_DIR}/spoof/spoof_image.param"
  "pavrok_resnet_b.kv=${KVSDK_MODELS_DIR}/spoof/spoof_image.bin"
  "ensemble_p.kv=${KVSDK_MODELS_DIR}/spoof/spoof_ensemble.param"
  "ensemble_b.kv=${KVSDK_MODELS_DIR}/spoof/spoof_ensemble.bin")
