import { describe, expect, it } from 'vitest';
import { clockFace, localTime, temperatureText, unitOf, weatherGlyph, weatherProblem, weekOf, weekRange, whenText } from './todayModel';

const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const utc = (d: Date) => d.getTime() / 1000;

describe('the clock', () => {
  it.each([
    [0, 5, '12', '05', 'AM'],
    [12, 30, '12', '30', 'PM'],
    [13, 7, '01', '07', 'PM'],
    [9, 0, '09', '00', 'AM'],
    [23, 59, '11', '59', 'PM'],
  ])('%i:%i reads %s:%s %s', (h, m, hour, minute, half) => {
    expect(clockFace(at(2027, 3, 10, h, m))).toMatchObject({ hour, minute, half });
  });
});

describe('the week', () => {
  it('runs Monday to Sunday around today, on Sunday too, and names both months when it spans two', () => {
    const days = weekOf(at(2027, 9, 1, 15));
    expect(days.map((d) => [d.getMonth() + 1, d.getDate()])).toEqual([
      [8, 30], [8, 31], [9, 1], [9, 2], [9, 3], [9, 4], [9, 5],
    ]);
    expect(weekOf(at(2027, 9, 5, 23, 59))[0]).toEqual(at(2027, 8, 30));
    const range = weekRange(days);
    expect(range).toContain(at(2027, 8, 30).toLocaleDateString(undefined, { month: 'short' }));
    expect(range).toContain(at(2027, 9, 5).toLocaleDateString(undefined, { month: 'short' }));
    expect(range).toMatch(/30 – .*5/);
  });

  it('says when the next task runs by calendar days', () => {
    const now = at(2027, 3, 10, 22, 0);
    const later = at(2027, 3, 10, 23, 30);
    const tomorrow = at(2027, 3, 11, 0, 15);
    const friday = at(2027, 3, 12, 9, 0);
    const overdue = at(2027, 3, 9, 9, 0);
    expect(whenText(utc(later), now)).toBe(localTime(later));
    expect(whenText(utc(tomorrow), now)).toBe(`Tomorrow ${localTime(tomorrow)}`);
    expect(whenText(utc(friday), now)).toBe(`${friday.toLocaleDateString(undefined, { weekday: 'short' })} ${localTime(friday)}`);
    expect(whenText(utc(overdue), now)).toBe(localTime(overdue));
    expect(whenText(null, now)).toBeNull();
  });
});

describe('the weather', () => {
  it.each([
    ['clear', true, 'sun', '#ffd60a'],
    ['clear', false, 'moon', '#e5e5ea'],
    ['partly_cloudy', false, 'cloud', '#ffd60a'],
    ['rain', false, 'rain', '#64d2ff'],
    ['snow', true, 'snow', '#ffffff'],
    ['storm', false, 'storm', '#ffd60a'],
    ['fog', true, 'fog', '#d1d1d6'],
  ])('%s by %s day draws %s in %s', (icon, day, name, color) => {
    expect(weatherGlyph(icon as string, day as boolean)).toEqual({ name, color });
  });

  it('converts and rounds, counts only a lower-case "f" as Fahrenheit, and names the failures it knows', () => {
    expect(temperatureText(21.4, 'c')).toBe('21°C');
    expect(temperatureText(21.4, 'f')).toBe('71°F');
    expect(temperatureText(-0.4, 'c')).toBe('0°C');
    expect([unitOf('f'), unitOf('F'), unitOf(null), unitOf('kelvin')]).toEqual(['f', 'c', 'c', 'c']);
    expect(weatherProblem(true, 'location not found')).toBe('Loading…');
    expect(weatherProblem(false, 'location not found')).toBe('Location not found');
    expect(weatherProblem(false, 'the weather service did not answer')).toBe('Weather unavailable');
  });
});
