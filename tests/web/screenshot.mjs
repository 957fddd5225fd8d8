// The README's picture of the page: examples/drawing.hgl plotted for an Epson, taken in
// headless Chromium into doc/images/web.png.
import { join } from 'node:path';
import { checkPrerequisites, root, serveSite, startBrowser } from './harness.mjs';

checkPrerequisites();
const server = await serveSite();
const browser = await startBrowser();
const page = await browser.context.newPage();
await page.setViewportSize({ width: 1100, height: 1500 });
await page.goto(`${server.origin}/index.html`);
await page.setInputFiles('#file', join(root, 'examples', 'drawing.hgl'));
await page.waitForFunction(() => document.body.dataset.state === 'done');
const out = join(root, 'doc', 'images', 'web.png');
await page.screenshot({ path: out, fullPage: false });
await browser.close();
await server.close();
console.log(`wrote ${out}`);
