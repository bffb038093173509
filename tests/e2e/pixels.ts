// Pictures for browser tests, made and read in a blank page of the same browser: no image library needed.
import type { Page } from '@playwright/test';

export interface Pixels {
  width: number;
  height: number;
  /** RGBA, four bytes a pixel, row by row. */
  data: Uint8Array;
}

export function pixelAt(p: Pixels, x: number, y: number): [number, number, number, number] {
  const i = (y * p.width + x) * 4;
  return [p.data[i], p.data[i + 1], p.data[i + 2], p.data[i + 3]];
}

async function inBlankPage<T, A>(page: Page, fn: (arg: A) => Promise<T>, arg: A): Promise<T> {
  const blank = await page.context().newPage();
  try {
    return (await blank.evaluate(fn as (arg: unknown) => Promise<unknown>, arg as unknown)) as T;
  } finally {
    await blank.close();
  }
}

/** Decodes a PNG (for example a screenshot) into its pixels. */
export async function decodePng(page: Page, png: Buffer): Promise<Pixels> {
  const r = await inBlankPage(
    page,
    async (b64: string) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d')!;
      g.drawImage(bitmap, 0, 0);
      const data = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
      let out = '';
      for (let i = 0; i < data.length; i += 0x8000) out += String.fromCharCode(...data.subarray(i, i + 0x8000));
      return { width: bitmap.width, height: bitmap.height, b64: btoa(out) };
    },
    png.toString('base64'),
  );
  return { width: r.width, height: r.height, data: new Uint8Array(Buffer.from(r.b64, 'base64')) };
}

/** A striped PNG of the given size, as base64, small enough for one control message. */
export function stripedPng(page: Page, width: number, height: number): Promise<string> {
  return inBlankPage(
    page,
    async ({ width, height }: { width: number; height: number }) => {
      const canvas = new OffscreenCanvas(width, height);
      const g = canvas.getContext('2d')!;
      g.fillStyle = '#3a7bd5';
      g.fillRect(0, 0, width, height);
      g.fillStyle = '#ffd60a';
      for (let y = 0; y < height; y += 40) g.fillRect(0, y, width, 20);
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let out = '';
      for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(out);
    },
    { width, height },
  );
}
