# Builds the importer's Blender test scene and writes it with Blender's own exporters (glTF,
# FBX, Collada), with what Blender itself evaluates from it as JSON for the tests to compare.
#
# Run: blender -b --factory-startup --python make_scenes.py -- OUT_DIR [--render W H FRAME...]
# Writes OUT_DIR/gltf/scene.gltf, OUT_DIR/fbx/scene.fbx, OUT_DIR/dae/scene.dae (each with its
# textures) and OUT_DIR/truth.json. With --render, also Blender's own pictures of the given
# frames through the scene's camera, W x H pixels, as OUT_DIR/render/frameN.png: the Workbench
# engine with flat shading (each surface in its material's colour or texture, no lighting), no
# anti-aliasing, on a plain magenta background (see render_frames). The Workbench engine needs
# no display: without one Blender draws through surfaceless EGL.
#
# The scene: an arm of three bones (a skinned column, bent over the clip), a box that slides
# along on its own action, a camera, a point light and a sun, a textured and a plain material.
# Blender's axes are Z up; the JSON gives everything in Y-up axes (x, z, -y) as the exporters do.
import json
import math
import os
import sys

import bpy
from mathutils import Euler, Vector

ARGS = sys.argv[sys.argv.index("--") + 1:]
OUT = ARGS[0]
RENDER = [int(a) for a in ARGS[ARGS.index("--render") + 1:]] if "--render" in ARGS else []
FPS, FRAMES = 24, [0, 6, 12, 18, 24]
BACKGROUND = (1.0, 0.0, 1.0)


def y_up(v):
    return [v.x, v.z, -v.y]


def look_at(obj, target):
    direction = Vector(target) - obj.location
    obj.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()


def textured_material(path):
    mat = bpy.data.materials.new("ArmMaterial")
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes["Principled BSDF"]
    image_node = mat.node_tree.nodes.new("ShaderNodeTexImage")
    image_node.image = bpy.data.images.load(path)
    mat.node_tree.links.new(image_node.outputs["Color"], bsdf.inputs["Base Color"])
    return mat


def plain_material(name, colour):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = colour
    bsdf.inputs["Metallic"].default_value = 0.0
    mat.diffuse_color = colour
    return mat


def checker_png(path):
    img = bpy.data.images.new("checker", 16, 16)
    px = []
    for y in range(16):
        for x in range(16):
            on = (x // 4 + y // 4) % 2
            px += [0.9, 0.8, 0.2, 1.0] if on else [0.1, 0.3, 0.8, 1.0]
    img.pixels = px
    img.filepath_raw = path
    img.file_format = "PNG"
    img.save()
    bpy.data.images.remove(img)


def arm(material):
    # A square column 0.4 wide from z = 0 to 3 in rings every 0.25, weighted to bone k over
    # [k, k + 1] with a blend of 0.5 around each joint.
    verts, faces, rings = [], [], 13
    for r in range(rings):
        z = r * 0.25
        verts += [(-0.2, -0.2, z), (0.2, -0.2, z), (0.2, 0.2, z), (-0.2, 0.2, z)]
    for r in range(rings - 1):
        a, b = r * 4, r * 4 + 4
        for k in range(4):
            faces.append((a + k, a + (k + 1) % 4, b + (k + 1) % 4, b + k))
    faces.append((3, 2, 1, 0))
    top = (rings - 1) * 4
    faces.append((top, top + 1, top + 2, top + 3))
    mesh = bpy.data.meshes.new("ArmMesh")
    mesh.from_pydata(verts, [], faces)
    mesh.materials.append(material)
    uv = mesh.uv_layers.new(name="UVMap")
    for loop in mesh.loops:
        co = mesh.vertices[loop.vertex_index].co
        uv.data[loop.index].uv = ((co.x + co.y) * 1.25 + 0.5, co.z / 3.0)
    obj = bpy.data.objects.new("Arm", mesh)
    bpy.context.scene.collection.objects.link(obj)

    arm_data = bpy.data.armatures.new("RigData")
    rig = bpy.data.objects.new("Rig", arm_data)
    bpy.context.scene.collection.objects.link(rig)
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.mode_set(mode="EDIT")
    parent = None
    for k in range(3):
        bone = arm_data.edit_bones.new("Bone%d" % k)
        bone.head = (0, 0, k)
        bone.tail = (0, 0, k + 1)
        if parent:
            bone.parent = parent
            bone.use_connect = True
        parent = bone
    bpy.ops.object.mode_set(mode="OBJECT")

    for k in range(3):
        group = obj.vertex_groups.new(name="Bone%d" % k)
        for i, v in enumerate(mesh.vertices):
            z = v.co.z
            w = 1.0 - min(1.0, max(0.0, abs(z - (k + 0.5)) - 0.25) / 0.5)
            if k == 0 and z < 0.5:
                w = 1.0
            if k == 2 and z > 2.5:
                w = 1.0
            if w > 0:
                group.add([i], w, "REPLACE")
    obj.parent = rig
    modifier = obj.modifiers.new("Armature", "ARMATURE")
    modifier.object = rig

    rig.animation_data_create()
    rig.animation_data.action = bpy.data.actions.new("ArmAction")
    bends = {"Bone0": ("Z", [0, 20, 0, -20, 0]), "Bone1": ("X", [0, 25, 50, 25, 0]), "Bone2": ("X", [0, 30, 60, 70, 80])}
    for name, (axis, degrees) in bends.items():
        pose_bone = rig.pose.bones[name]
        pose_bone.rotation_mode = "XYZ"
        for frame, d in zip(FRAMES, degrees):
            e = Euler((0, 0, 0), "XYZ")
            setattr(e, axis.lower(), math.radians(d))
            pose_bone.rotation_euler = e
            pose_bone.keyframe_insert("rotation_euler", frame=frame)
    return obj, rig


def box(material):
    mesh = bpy.data.meshes.new("BoxMesh")
    s = 0.3
    verts = [(x, y, z) for x in (-s, s) for y in (-s, s) for z in (-s, s)]
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    mesh.from_pydata(verts, [], faces)
    mesh.materials.append(material)
    obj = bpy.data.objects.new("Box", mesh)
    bpy.context.scene.collection.objects.link(obj)
    obj.animation_data_create()
    obj.animation_data.action = bpy.data.actions.new("BoxAction")
    for frame, y in ((0, -1.0), (24, 2.0)):
        obj.location = (2.0, y, 0.3)
        obj.keyframe_insert("location", frame=frame)
    return obj


def render_frames(width, height, frames):
    scene = bpy.context.scene
    scene.render.engine = "BLENDER_WORKBENCH"
    scene.display.shading.light = "FLAT"
    scene.display.shading.color_type = "TEXTURE"
    scene.display.render_aa = "OFF"
    # The colours as they are, in sRGB, with nothing of Blender's filmic look.
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    world = bpy.data.worlds.new("Background")
    world.color = BACKGROUND
    scene.world = world
    scene.render.film_transparent = False
    scene.render.resolution_x, scene.render.resolution_y = width, height
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGB"
    os.makedirs(os.path.join(OUT, "render"), exist_ok=True)
    for frame in frames:
        scene.frame_set(frame)
        scene.render.filepath = os.path.join(OUT, "render", "frame%d.png" % frame)
        bpy.ops.render.render(write_still=True)


def main():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.fps = FPS
    scene.frame_start, scene.frame_end = FRAMES[0], FRAMES[-1]
    os.makedirs(OUT, exist_ok=True)
    png = os.path.join(OUT, "checker.png")
    checker_png(png)

    arm_obj, rig = arm(textured_material(png))
    box_obj = box(plain_material("BoxMaterial", (0.8, 0.2, 0.1, 1.0)))

    cam = bpy.data.objects.new("Camera", bpy.data.cameras.new("CameraData"))
    scene.collection.objects.link(cam)
    cam.location = (7.0, -9.0, 5.0)
    look_at(cam, (1.0, 0.0, 1.5))
    cam.data.lens_unit = "FOV"
    cam.data.sensor_fit = "HORIZONTAL"
    cam.data.angle = math.radians(40)
    cam.data.clip_start, cam.data.clip_end = 0.5, 60.0
    scene.camera = cam

    lamp = bpy.data.objects.new("Lamp", bpy.data.lights.new("LampData", "POINT"))
    scene.collection.objects.link(lamp)
    lamp.location = (-2.0, -3.0, 4.0)
    sun = bpy.data.objects.new("Sun", bpy.data.lights.new("SunData", "SUN"))
    scene.collection.objects.link(sun)
    sun.location = (3.0, 3.0, 8.0)
    look_at(sun, (0.0, 0.0, 0.0))

    # What Blender evaluates, frame by frame.
    truth = {"fps": FPS, "frames": FRAMES, "skinned": {}, "box": {}}
    depsgraph = bpy.context.evaluated_depsgraph_get()
    lo, hi = Vector((1e9,) * 3), Vector((-1e9,) * 3)
    for frame in FRAMES:
        scene.frame_set(frame)
        depsgraph = bpy.context.evaluated_depsgraph_get()
        for obj, key in ((arm_obj, "skinned"), (box_obj, "box")):
            evaluated = obj.evaluated_get(depsgraph)
            mesh = evaluated.to_mesh()
            points = [evaluated.matrix_world @ v.co for v in mesh.vertices]
            evaluated.to_mesh_clear()
            for p in points:
                lo = Vector(map(min, lo, p))
                hi = Vector(map(max, hi, p))
            truth[key][str(frame)] = [y_up(p) for p in points]
    scene.frame_set(FRAMES[0])
    truth["size"] = (hi - lo).length
    m = cam.matrix_world
    truth["camera"] = {"name": "Camera", "position": y_up(m.translation),
                       "forward": y_up(m.to_3x3() @ Vector((0, 0, -1))), "fov": cam.data.angle}
    truth["lights"] = [{"name": "Lamp", "kind": "point", "position": y_up(lamp.matrix_world.translation)},
                       {"name": "Sun", "kind": "directional",
                        "direction": y_up(sun.matrix_world.to_3x3() @ Vector((0, 0, -1)))}]
    truth["nodes"] = [{"name": o.name, "parent": o.parent.name if o.parent else ""} for o in scene.objects]
    truth["materials"] = [{"name": "ArmMaterial", "texture": "checker"},
                          {"name": "BoxMaterial", "colour": [0.8, 0.2, 0.1]}]

    for fmt in ("gltf", "fbx", "dae"):
        os.makedirs(os.path.join(OUT, fmt), exist_ok=True)
    bpy.ops.export_scene.gltf(filepath=os.path.join(OUT, "gltf", "scene.gltf"), export_format="GLTF_SEPARATE",
                              export_cameras=True, export_lights=True, export_apply=False)
    bpy.ops.export_scene.fbx(filepath=os.path.join(OUT, "fbx", "scene.fbx"), path_mode="COPY", embed_textures=False)
    bpy.ops.wm.collada_export(filepath=os.path.join(OUT, "dae", "scene.dae"), use_texture_copies=True,
                              include_animations=True)
    with open(os.path.join(OUT, "truth.json"), "w") as f:
        json.dump(truth, f)
    if RENDER:
        render_frames(RENDER[0], RENDER[1], RENDER[2:])


main()
