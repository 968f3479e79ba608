import * as THREE from "three";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";
import { mergeVertices } from "three/addons/utils/BufferGeometryUtils.js";

const camera = new THREE.PerspectiveCamera(50, 1, 0.1, 100);
camera.position.set(0, 0, 5);
const controls = new OrbitControls(camera, document.getElementById("view")!);
controls.update();
const geometry = mergeVertices(new THREE.BoxGeometry(1, 1, 1));
const scene = new THREE.Scene();
scene.add(new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({ color: 0x3366ff })));
const v = new THREE.Vector3(1, 2, 2);
document.getElementById("out")!.textContent =
  `three r${THREE.REVISION} length ${v.length()} vertices ${geometry.getAttribute("position").count} children ${scene.children.length} target ${controls.target.z}`;
