// The today tab and the schedule page against the loopback harness: a to-do, a reminder and a link task
// are added and listed, and on the harness's clock the reminder fires and the link is opened.
import { Control } from './control';
import { expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

interface Opened {
  target: string;
}

const two = (n: number) => String(n).padStart(2, '0');
/** "HH:MM" of the browser's local time `minutes` from now (the harness shares the machine's zone). */
const hhmm = (at: number) => {
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

test.describe('the today tab', () => {
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness();
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('adds a to-do, a reminder and a link task, lists them and fires them on the test clock', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    try {
      await page.goto(harness!.pageUrl);
      await page.locator('.island-pill').click();
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
      const panel = page.getByRole('tabpanel', { name: 'Today' });

      const todos = panel.getByRole('region', { name: 'To-dos' });
      await expect(todos.getByText('Nothing to do')).toBeVisible();
      await todos.getByRole('textbox', { name: 'Add a to-do' }).fill('Buy milk');
      await todos.getByRole('textbox', { name: 'Add a to-do' }).press('Enter');
      await expect(todos.getByRole('listitem')).toHaveText(['Buy milk']);
      await todos.getByRole('button', { name: 'Mark Buy milk done' }).click();
      await expect(todos.getByRole('img', { name: 'To-do progress 100 percent' })).toHaveText('1/1');

      const week = panel.getByRole('region', { name: 'This week' });
      await expect(week.getByText('Nothing scheduled')).toBeVisible();
      await week.getByRole('button', { name: /Nothing scheduled/ }).click();

      // Whole minutes ahead, far enough that the minute cannot pass while the form is filled in.
      const nowUtc = (await control.op<{ now_utc: number }>('clock_advance', { seconds: 0 })).now_utc;
      const stretchAt = (Math.floor(nowUtc / 60) + 3) * 60;
      const form = panel.getByRole('region', { name: 'New task' });
      await form.getByRole('textbox', { name: 'Task title' }).fill('Stretch');
      await form.getByRole('textbox', { name: 'Time' }).fill(hhmm(stretchAt * 1000));
      await form.getByRole('button', { name: 'Add' }).click();
      const list = panel.getByRole('list', { name: 'Scheduled tasks' });
      await expect(list.getByRole('listitem')).toHaveCount(1);
      await expect(list.getByText(/^Every day · .* · Reminder$/)).toBeVisible();

      await form.getByRole('textbox', { name: 'Task title' }).fill('Docs');
      await form.getByRole('button', { name: 'Open a link' }).click();
      await form.getByRole('textbox', { name: 'Link' }).fill('docs');
      await form.getByRole('textbox', { name: 'Time' }).fill(hhmm((stretchAt + 60) * 1000));
      await form.getByRole('button', { name: 'Add' }).click();
      await expect(form.getByRole('alert')).toHaveText('link must be an http or https address');
      await form.getByRole('textbox', { name: 'Link' }).fill('https://example.org/docs');
      await form.getByRole('button', { name: 'Add' }).click();
      await expect(list.getByRole('listitem')).toHaveCount(2);
      await expect(list.getByText(/^Every day · .* · Opens a link$/)).toBeVisible();
      await expect(form.getByRole('textbox', { name: 'Task title' })).toHaveValue('');

      await panel.getByRole('button', { name: 'Back to Today' }).click();
      await expect(week.getByText('Stretch')).toBeVisible();
      await expect(week.getByText(/^Next · /)).toBeVisible();

      // Collapsed, the island shows the reminder when its minute comes.
      await control.op('set_cursor', { x: 1900, y: 1000 });
      await page.keyboard.press('Escape');
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'rest');
      await control.op('clock_advance', { seconds: stretchAt + 1 - nowUtc });
      await expect(page.locator('.island-pill .island-pill__label')).toHaveText('Stretch');
      await control.op('clock_advance', { seconds: 60 });
      await expect
        .poll(async () => (await control.op<Opened[]>('opener_log')).map((o) => o.target))
        .toContain('https://example.org/docs');

      await page.locator('.island-pill').click();
      await panel.getByRole('region', { name: 'This week' }).getByRole('button').click();
      await expect(panel.getByTestId('last-run')).toHaveText('Last run: Docs · ok');

      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
