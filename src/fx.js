'use strict';
// The start page's background: two soft glows in the accent colour and slowly rising dots.
// In the seasonal look the glows turn warm and flicker and the dots rest.

const Fx = (() => {
  const DEFAULT_RGB = [236, 235, 230];
  const WARM_RGB = [255, 168, 88];
  let canvas = null;
  let ctx = null;
  let w = 0;
  let h = 0;
  let ratio = 1;
  let dots = [];
  let on = false;
  let warm = false;
  let rgb = DEFAULT_RGB;
  let frame = 0;
  let last = 0;
  const mouse = { x: 0.5, y: 0.5, tx: 0.5, ty: 0.5 };

  function newDot(anywhere) {
    return {
      x: Math.random(),
      y: anywhere ? Math.random() : 1.05,
      z: 0.2 + 0.8 * Math.random(),
      r: 0.4 + 1.3 * Math.random(),
      p: Math.PI * 2 * Math.random(),
      s: 0.4 + 1.2 * Math.random(),
    };
  }

  function resize() {
    if (!canvas) return;
    const box = canvas.getBoundingClientRect();
    w = Math.max(0, box.width);
    h = Math.max(0, box.height);
    ratio = Math.min(2, window.devicePixelRatio || 1);
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    const want = Math.round((w * h) / 9000);
    while (dots.length < want) dots.push(newDot(true));
    if (dots.length > want) dots.length = want;
    start();
  }

  // Not while another page is open, the document is hidden or the window is behind a running game.
  function shown() {
    return canvas && canvas.offsetParent !== null && !document.hidden &&
      !document.documentElement.classList.contains('behind');
  }

  function rgba(c, a) {
    return 'rgba(' + c[0] + ',' + c[1] + ',' + c[2] + ',' + a + ')';
  }

  function glow(cx, cy, radius, alpha, c) {
    const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, radius);
    g.addColorStop(0, rgba(c, alpha));
    g.addColorStop(1, rgba(c, 0));
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);
  }

  function paint(now) {
    frame = 0;
    if (!on || !shown()) return;
    const dt = last ? Math.min(0.05, (now - last) / 1000) : 0;
    last = now;
    const t = now / 1000;
    const follow = Math.min(1, 2 * dt);
    mouse.x += (mouse.tx - mouse.x) * follow;
    mouse.y += (mouse.ty - mouse.y) * follow;
    const c = warm ? WARM_RGB : rgb;
    const flicker = warm ? 0.9 + 0.06 * Math.sin(2.3 * t) + 0.04 * Math.sin(5.1 * t + 1.7) : 1;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    glow(w * (0.72 + 0.06 * Math.sin(0.13 * t)), h * (0.55 + 0.08 * Math.cos(0.11 * t)), 0.75 * h,
      (warm ? 0.12 : 0.085) * flicker, c);
    glow(w * (0.25 + 0.08 * Math.cos(0.09 * t)), h * (0.2 + 0.06 * Math.sin(0.07 * t)), 0.6 * h,
      (warm ? 0.06 : 0.04) * flicker, c);
    if (!warm) {
      const sx = (mouse.x - 0.5) * 26;
      const sy = (mouse.y - 0.5) * 16;
      for (let i = 0; i < dots.length; i++) {
        let d = dots[i];
        d.y -= 0.012 * d.s * d.z * dt;
        d.x += 0.0016 * Math.sin(0.3 * t + d.p) * dt;
        if (d.y < -0.05) d = dots[i] = newDot(false);
        const twinkle = 0.45 + 0.55 * Math.sin(1.4 * t * d.s + d.p);
        const a = Math.max(0, (0.12 + 0.55 * d.z) * twinkle);
        ctx.fillStyle = d.z > 0.75 ? rgba(rgb, a) : rgba(DEFAULT_RGB, 0.8 * a);
        ctx.beginPath();
        ctx.arc(d.x * w + sx * d.z, d.y * h + sy * d.z, d.r * d.z, 0, Math.PI * 2);
        ctx.fill();
      }
    }
    frame = requestAnimationFrame(paint);
  }

  function start() {
    if (frame || !on || !ctx || !shown()) return;
    last = 0;
    frame = requestAnimationFrame(paint);
  }

  function clear() {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    if (ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    }
  }

  return {
    mount(el) {
      if (!el || canvas) return;
      canvas = el;
      ctx = el.getContext('2d');
      new ResizeObserver(resize).observe(el);
      window.addEventListener('mousemove', (e) => {
        mouse.tx = e.clientX / Math.max(1, window.innerWidth);
        mouse.ty = e.clientY / Math.max(1, window.innerHeight);
      });
      document.addEventListener('visibilitychange', start);
      resize();
    },
    enable(value) {
      on = !!value;
      if (on) start();
      else clear();
    },
    accent(text) {
      const m = /^#?([0-9a-fA-F]{6})$/.exec(String(text || ''));
      rgb = m ? [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16)) : DEFAULT_RGB;
    },
    warm(value) {
      const changed = warm !== !!value;
      warm = !!value;
      if (changed) start();
    },
    wake() {
      start();
    },
    // For tests and the seasonal look: what the canvas currently shows.
    state() {
      return { on, warm, rgb: rgb.slice(), running: !!frame, dots: dots.length };
    },
  };
})();
