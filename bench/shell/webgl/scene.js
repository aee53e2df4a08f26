// A WebGL familiar: a 300x300 canvas with a lit, turning knot drawn by three.js, in the home window only
// (the overlay waits, showing nothing). Reports the GL renderer once and its frame count every second.
import * as THREE from "./three.module.min.js";

const api = window.wispkins;
const invoke = (command, args) => Promise.resolve(api.invoke(command, args || {}));
const config = await fetch("bench.json", { cache: "no-store" }).then((r) => r.json());
const report = (path, obj) => fetch(config.report + path, {
  method: "POST", headers: { "Content-Type": "text/plain" }, body: JSON.stringify(obj) }).then(null, () => {});

const window_config = await invoke("get_window_config");
const label = window_config.label;
if (window_config.isHome) {
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true });
  renderer.setSize(300, 300);
  renderer.setClearColor(0x000000, 0);
  document.body.appendChild(renderer.domElement);
  const gl = renderer.getContext();
  const info = gl.getExtension("WEBGL_debug_renderer_info");
  report("/gl", { label,
                  renderer: gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER),
                  vendor: gl.getParameter(info ? info.UNMASKED_VENDOR_WEBGL : gl.VENDOR),
                  version: gl.getParameter(gl.VERSION) });

  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(45, 1, 0.1, 100);
  camera.position.z = 5;
  const knot = new THREE.Mesh(new THREE.TorusKnotGeometry(1, 0.32, 128, 24),
                              new THREE.MeshStandardMaterial({ color: 0xffc14d, roughness: 0.4, metalness: 0.2 }));
  scene.add(knot);
  scene.add(new THREE.AmbientLight(0xffffff, 0.5));
  const light = new THREE.DirectionalLight(0xffffff, 2);
  light.position.set(3, 4, 5);
  scene.add(light);

  let frames = 0;
  renderer.setAnimationLoop((now) => {
    knot.rotation.x = now / 1400;
    knot.rotation.y = now / 900;
    renderer.render(scene, camera);
    frames++;
  });
  setInterval(() => report("/frames", { label, frames, now: performance.now(), wall: Date.now() }), 1000);
  await invoke("update_hit_regions", { regions: [{ x: 100, y: 100, w: 300, h: 300 }] });
}
api.listen("cursor", () => {});
await invoke("content_ok");
