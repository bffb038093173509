// The tray's items, chosen through the harness as a click on them would.
import { Control } from './control';
import { expect, launchHarness, test, type OwnHarness } from './fixtures';

let harness: OwnHarness | null = null;
test.beforeAll(async () => {
  harness = await launchHarness();
});
test.afterAll(async () => {
  await harness?.stop();
});

test('choosing "Select screen region" is answered at once and the selection runs', async ({ page }) => {
  test.skip(!harness, 'BRIMVALE_HARNESS is not set');
  const control = await Control.open(harness!.ready.control);
  const ipc = await Control.open(harness!.ready.ipc);
  try {
    await page.goto(harness!.pageUrl);
    await expect(page.locator('.island-pill')).toBeVisible();
    const phase = async () => (await ipc.call<{ phase: string }>('region_status')).phase;
    expect(await control.op('tray_click', { item: 'region' })).toBeNull();
    await expect.poll(phase).toBe('selecting');
    // A second choice while it runs is answered too, and changes nothing.
    expect(await control.op('tray_click', { item: 'region' })).toBeNull();
    await ipc.call('region_cancel', {});
    await expect.poll(phase).toBe('cancelled');
    // A field that would take the request's id is refused here rather than left unanswered.
    await expect(control.op('tray_click', { id: 'region' })).rejects.toThrow(/request's id/);
  } finally {
    ipc.close();
    control.close();
  }
});
