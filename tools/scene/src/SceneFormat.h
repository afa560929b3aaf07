// Block tags of the MOX file format, shared by the reader and the writer.
//
// Every block is a header of two little-endian words (tag, payload length) and its payload.
// Containers have length 0 and end with a header whose tag is theirs with kEndBit set.
#pragma once

#include <cstdint>

namespace mox_format {

const uint32_t kEndBit = 0x80000000u;
// The smallest a record container can be: its header and its end mark.
const uint64_t kMinContainerBytes = 16;

enum Tag : uint32_t {
  // Top level.
  kTagVersion = 1000,
  kTagScene = 1001,
  kTagAttachment1 = 1002,
  kTagAttachment2 = 1003,
  kTagVersionSwapped = 0xE8030000u,  // 1000 with its bytes reversed

  // Scene children.
  kTagSceneColour = 2000,
  kTagSceneAmbient = 2001,
  kTagSceneNumCameras = 2002,
  kTagSceneNumLights = 2003,
  kTagSceneNumMeshes = 2004,
  kTagSceneNumNodes = 2005,
  kTagSceneNumMeshNodes = 2006,
  kTagSceneNumTextures = 2007,
  kTagSceneNumMaterials = 2008,
  kTagSceneNumFrames = 2009,
  kTagCamera = 2010,
  kTagLight = 2011,
  kTagMesh = 2012,
  kTagNode = 2013,
  kTagTexture = 2014,
  kTagMaterial = 2015,
  kTagSceneFlags = 2016,

  // Material.
  kTagMaterialName = 3000,
  kTagMaterialDiffuseTexture = 3001,
  kTagMaterialScalar = 3002,
  kTagMaterialAmbient = 3003,
  kTagMaterialDiffuse = 3004,
  kTagMaterialSpecular = 3005,
  kTagMaterialShininess = 3006,
  kTagMaterialExtraText1 = 3007,
  kTagMaterialExtraText2 = 3008,
  kTagMaterialExtraTexture1 = 3009,
  kTagMaterialExtraTexture2 = 3010,
  kTagMaterialSpecularLevelTexture = 3011,
  kTagMaterialBumpTexture = 3012,
  kTagMaterialExtraTexture3 = 3013,
  kTagMaterialGlossinessTexture = 3014,
  kTagMaterialExtraTexture4 = 3015,
  kTagMaterialReflectionTexture = 3016,
  kTagMaterialExtraTexture5 = 3017,
  kTagMaterialBlendSrc0 = 3018,
  kTagMaterialBlendSrc1 = 3019,
  kTagMaterialBlendDst0 = 3020,
  kTagMaterialBlendDst1 = 3021,
  kTagMaterialBlendEquation0 = 3022,
  kTagMaterialBlendEquation1 = 3023,
  kTagMaterialBlendColour = 3024,
  kTagMaterialBlendFactor = 3025,
  kTagMaterialFlags = 3026,

  // Texture.
  kTagTextureFileName = 4000,

  // Node.
  kTagNodeObject = 5000,
  kTagNodeName = 5001,
  kTagNodeMaterial = 5002,
  kTagNodeParent = 5003,
  kTagNodeFixedPosition = 5004,
  kTagNodeFixedRotation = 5005,
  kTagNodeFixedScale = 5006,
  kTagNodePositions = 5007,
  kTagNodeRotations = 5008,
  kTagNodeScales = 5009,
  kTagNodeMatrices = 5011,
  kTagNodeAnimationFlags = 5012,
  kTagNodePositionIndices = 5013,
  kTagNodeRotationIndices = 5014,
  kTagNodeScaleIndices = 5015,
  kTagNodeMatrixIndices = 5016,

  // Mesh.
  kTagMeshNumVertices = 6000,
  kTagMeshNumFaces = 6001,
  kTagMeshNumUVSets = 6002,
  kTagMeshFaces = 6003,
  kTagMeshStripLengths = 6004,
  kTagMeshNumStrips = 6005,
  kTagMeshPositions = 6006,
  kTagMeshNormals = 6007,
  kTagMeshTangents = 6008,
  kTagMeshBinormals = 6009,
  kTagMeshUVSet = 6010,
  kTagMeshColours = 6011,
  kTagMeshBoneIndices = 6012,
  kTagMeshBoneWeights = 6013,
  kTagMeshInterleaved = 6014,
  kTagMeshBones = 6015,
  kTagMeshBoneCounts = 6016,
  kTagMeshFaceOffsets = 6017,
  kTagMeshMaxBonesPerBatch = 6018,
  kTagMeshNumBatches = 6019,
  kTagMeshUnpackMatrix = 6020,

  // Light.
  kTagLightTarget = 7000,
  kTagLightColour = 7001,
  kTagLightType = 7002,
  kTagLightAttenuationConstant = 7003,
  kTagLightAttenuationLinear = 7004,
  kTagLightAttenuationQuadratic = 7005,
  kTagLightFalloffAngle = 7006,
  kTagLightFalloffExponent = 7007,

  // Camera.
  kTagCameraTarget = 8000,
  kTagCameraFov = 8001,
  kTagCameraFar = 8002,
  kTagCameraNear = 8003,
  kTagCameraFovAnimation = 8004,

  // Vertex stream.
  kTagStreamType = 9000,
  kTagStreamCount = 9001,
  kTagStreamStride = 9002,
  kTagStreamData = 9003,
};

}  // namespace mox_format
