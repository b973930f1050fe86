// The panel a screen shows until its own view is in place.

export function ScreenPlaceholder({ title }: { title: string }) {
  return (
    <section className="flex h-full flex-col gap-2 p-8" aria-label={title}>
      <h1 className="text-2xl font-semibold">{title}</h1>
    </section>
  );
}
